#pragma once
// The two C++20 library pieces the cores use that the libc++ of Debian's
// emscripten (13) lacks, each only where the library has none, for the web
// module's build alone (forced into each of its files):
// std::make_unique_for_overwrite (default-initialized, as the standard's)
// and std::jthread, a thread that joins as it goes. The module runs on one
// thread, so no jthread is ever started there; the cores only name it.
#include <memory>
#include <thread>
#include <utility>
#include <version>

namespace std {

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
template <class T>
requires(!is_array_v<T>) unique_ptr<T> make_unique_for_overwrite() { return unique_ptr<T>(new T); }

template <class T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t n) {
    return unique_ptr<T>(new remove_extent_t<T>[n]);
}
#endif

#if !defined(__cpp_lib_jthread)
class jthread : public thread {
public:
    using thread::thread;
    jthread(jthread&&) noexcept = default;
    jthread& operator=(jthread&&) noexcept = default;
    ~jthread() {
        if (joinable())
            join();
    }
};
#endif

}  // namespace std
