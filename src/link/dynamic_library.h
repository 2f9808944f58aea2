// A shared library opened with dlopen and closed when the object goes.
#pragma once

#include <dlfcn.h>

#include <string>
#include <utility>

#include "core/korv_error.h"

class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    // `flags` as for dlopen (RTLD_NOW is always added). The handle is null when loading failed;
    // `error()` then holds the loader's reason.
    DynamicLibrary(const std::string& path, int flags) {
        _handle = dlopen(path.c_str(), RTLD_NOW | flags);
        if (_handle == nullptr) {
            const char* reason = dlerror();
            _error = reason ? reason : "cannot load " + path;
        }
    }
    ~DynamicLibrary() {
        if (_handle != nullptr) {
            dlclose(_handle);
        }
    }
    DynamicLibrary(DynamicLibrary&& other) noexcept
        : _handle(std::exchange(other._handle, nullptr)), _error(std::move(other._error)) {}
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
        std::swap(_handle, other._handle);
        std::swap(_error, other._error);
        return *this;
    }

    bool loaded() const { return _handle != nullptr; }
    const std::string& error() const { return _error; }

    // The function `name` as type F. Throws KorvError when the library lacks it.
    template <typename F>
    F function(const char* name) const {
        void* symbol = _handle ? dlsym(_handle, name) : nullptr;
        if (symbol == nullptr) {
            throw KorvError(std::string("Error: the probe library lacks the call ") + name);
        }
        return reinterpret_cast<F>(symbol);
    }

  private:
    void* _handle = nullptr;
    std::string _error;
};
