// Small owners for system handles: each closes its handle when it goes out of scope, so no code
// path has to remember CloseHandle, FreeLibrary, DeleteObject, Release, CoTaskMemFree or the like.
// Kernel, registry, module, GDI and COM resources; the curl owners live beside the transfer code
// (net/), which is the only user of libcurl.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <utility>

namespace Zindle {

// A move-only owner of one handle; Traits::invalid() is the empty value and Traits::close(h)
// releases a valid one.
template <typename Traits> class UniqueResource
{
public:
    using Handle = typename Traits::Handle;

    UniqueResource() = default;
    explicit UniqueResource(Handle h) : handle_(h) {}
    UniqueResource(const UniqueResource &) = delete;
    UniqueResource &operator=(const UniqueResource &) = delete;
    UniqueResource(UniqueResource &&other) noexcept : handle_(other.release()) {}
    UniqueResource &operator=(UniqueResource &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueResource() { reset(); }

    Handle get() const { return handle_; }
    bool isValid() const { return Traits::isValid(handle_); }
    explicit operator bool() const { return isValid(); }

    // Gives the handle up without closing it.
    Handle release() { return std::exchange(handle_, Traits::invalid()); }
    void reset(Handle h = Traits::invalid())
    {
        if (Traits::isValid(handle_))
            Traits::close(handle_);
        handle_ = h;
    }

private:
    Handle handle_ = Traits::invalid();
};

struct KernelHandleTraits
{
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static bool isValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(Handle h) { ::CloseHandle(h); }
};
// Any kernel object handle (process, thread, file, mutex, event, snapshot). Both NULL and
// INVALID_HANDLE_VALUE count as empty.
using UniqueHandle = UniqueResource<KernelHandleTraits>;

struct FindHandleTraits
{
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static bool isValid(Handle h) { return h != INVALID_HANDLE_VALUE; }
    static void close(Handle h) { ::FindClose(h); }
};
// A directory search of FindFirstFileW; FindClose on destruction.
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

struct OwnedMutexTraits
{
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static bool isValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(Handle h)
    {
        // Give up every level of ownership first, so a process that has the mutex open at this
        // moment can take it at once instead of finding it held (or abandoned later).
        for (int i = 0; i < 64 && ::ReleaseMutex(h); ++i) {
        }
        ::CloseHandle(h);
    }
};
// A mutex that this thread owns; released and closed on destruction.
using OwnedMutex = UniqueResource<OwnedMutexTraits>;

struct RegistryKeyTraits
{
    using Handle = HKEY;
    static Handle invalid() { return nullptr; }
    static bool isValid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ::RegCloseKey(h); }
};
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

struct ModuleTraits
{
    using Handle = HMODULE;
    static Handle invalid() { return nullptr; }
    static bool isValid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ::FreeLibrary(h); }
};
// A module loaded with LoadLibrary*; FreeLibrary on destruction.
using UniqueModule = UniqueResource<ModuleTraits>;

struct MemoryDcTraits
{
    using Handle = HDC;
    static Handle invalid() { return nullptr; }
    static bool isValid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ::DeleteDC(h); }
};
// A device context made with CreateCompatibleDC / CreateDC; DeleteDC on destruction.
using UniqueMemoryDc = UniqueResource<MemoryDcTraits>;

template <typename T> struct GdiObjectTraits
{
    using Handle = T;
    static Handle invalid() { return nullptr; }
    static bool isValid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ::DeleteObject(h); }
};
using UniqueBitmap = UniqueResource<GdiObjectTraits<HBITMAP>>;
using UniqueBrush = UniqueResource<GdiObjectTraits<HBRUSH>>;
using UniqueFont = UniqueResource<GdiObjectTraits<HFONT>>;

// A window's device context from GetDC; ReleaseDC on destruction.
class WindowDc
{
public:
    explicit WindowDc(HWND window) : window_(window), dc_(::GetDC(window)) {}
    WindowDc(const WindowDc &) = delete;
    WindowDc &operator=(const WindowDc &) = delete;
    ~WindowDc()
    {
        if (dc_)
            ::ReleaseDC(window_, dc_);
    }
    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// Selects a GDI object into a device context and selects the previous one back on destruction.
class SelectedObject
{
public:
    SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
    SelectedObject(const SelectedObject &) = delete;
    SelectedObject &operator=(const SelectedObject &) = delete;
    ~SelectedObject()
    {
        if (previous_ && previous_ != HGDI_ERROR)
            ::SelectObject(dc_, previous_);
    }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// A string the system allocated with CoTaskMemAlloc (SHGetKnownFolderPath, GetDisplayName);
// CoTaskMemFree on destruction. out() receives a new one (freeing the one held before).
class CoTaskMemString
{
public:
    CoTaskMemString() = default;
    CoTaskMemString(const CoTaskMemString &) = delete;
    CoTaskMemString &operator=(const CoTaskMemString &) = delete;
    ~CoTaskMemString() { ::CoTaskMemFree(text_); }

    wchar_t *get() const { return text_; }
    wchar_t **out()
    {
        ::CoTaskMemFree(std::exchange(text_, nullptr));
        return &text_;
    }

private:
    wchar_t *text_ = nullptr;
};

// Releases one reference of a COM interface on destruction. out() and outAsVoid() receive a new
// interface (releasing the one held before).
template <typename T> class ComPointer
{
public:
    ComPointer() = default;
    ComPointer(const ComPointer &) = delete;
    ComPointer &operator=(const ComPointer &) = delete;
    ~ComPointer() { reset(); }

    T *get() const { return pointer_; }
    T *operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    T **out()
    {
        reset();
        return &pointer_;
    }
    void **outAsVoid() { return reinterpret_cast<void **>(out()); }
    void reset()
    {
        if (pointer_)
            std::exchange(pointer_, nullptr)->Release();
    }

private:
    T *pointer_ = nullptr;
};

// Enters a single-threaded COM apartment for the current thread and leaves it on destruction
// when entering succeeded (also when the thread was already in one).
class ComApartment
{
public:
    ComApartment() : entered_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;
    ~ComApartment()
    {
        if (entered_)
            ::CoUninitialize();
    }
    bool entered() const { return entered_; }

private:
    bool entered_;
};

} // namespace Zindle
