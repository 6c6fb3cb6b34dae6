// FolderPicker and FolderDialogEvents.
#include "platform/handles.h"
#include "ui/folder_picker_p.h"

#include <objbase.h>

namespace Zindle {

// The picker lives on the heap because it outlives this call; onUserMessage deletes it after it
// has answered.
bool pickFolder(HWND owner, const std::wstring &startFolder)
{
    auto *picker = new FolderPicker(owner, startFolder);
    picker->hide();
    // Without a native window no message could reach the picker, so it is freed here and the
    // caller gets false with no answer to follow.
    if (!picker->handle()) {
        delete picker;
        return false;
    }
    // Made message-only: it is never shown on screen but still receives posted messages.
    SetParent(picker->handle(), HWND_MESSAGE);
    // Posting instead of running the dialog here lets the click handler return at once; the dialog
    // starts when the message loop delivers this as onUserMessage code 0.
    PostMessageW(picker->handle(), WM_USER, 0, 0);
    return true;
}

FolderPicker::FolderPicker(HWND owner, const std::wstring &startFolder) : owner_(owner), folder_(startFolder)
{
}

bool FolderPicker::onUserMessage(UINT code, WPARAM, LPARAM, LRESULT &)
{
    if (code != 0)
        return false;
    // Show runs a nested modal loop, so another code-0 message can arrive while the dialog is up;
    // it is swallowed instead of opening a second dialog.
    if (busy_)
        return true;
    // Looked up at run time and cached; when the export is missing the dialog opens at its own
    // default folder.
    if (!itemFromPath_) {
        if (HMODULE shell = GetModuleHandleW(L"Shell32.dll"))
            itemFromPath_ = reinterpret_cast<ItemFromPath>(
                reinterpret_cast<void *>(GetProcAddress(shell, "SHCreateItemFromParsingName")));
    }
    const bool chosen = runDialog();
    // Sent, not posted: lParam points into folder_, which dies with the delete on the next line,
    // so the owner must read it before SendMessageW returns.
    SendMessageW(owner_, replyMessage_, chosen ? 1 : 0, reinterpret_cast<LPARAM>(folder_.c_str()));
    delete this;
    return true;
}

bool FolderPicker::runDialog()
{
    ComPointer<IFileOpenDialog> dialog;
    // Any failure to make the dialog ends in false, which reaches the owner as wParam 0.
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                dialog.outAsVoid())) ||
        !dialog)
        return false;

    ComPointer<IShellItem> start;
    // The start folder is set only when its path parses to a shell item; otherwise the dialog
    // keeps its default.
    if (itemFromPath_ &&
        SUCCEEDED(itemFromPath_(folder_.c_str(), nullptr, IID_IShellItem, start.outAsVoid())) && start)
        dialog->SetFolder(start.get());
    FILEOPENDIALOGOPTIONS options = 0;
    if (SUCCEEDED(dialog->GetOptions(&options)))
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_NOCHANGEDIR);

    busy_ = true;
    ComPointer<FolderDialogEvents> events;
    *events.out() = new FolderDialogEvents;
    // The object starts with no references; this AddRef is the one that events holds and drops at
    // scope end, which then deletes it.
    events->AddRef();
    DWORD cookie = 0;
    const bool advised = SUCCEEDED(dialog->Advise(events.get(), &cookie));
    const HRESULT shown = dialog->Show(owner_);
    // The cookie only means something when Advise succeeded.
    if (advised)
        dialog->Unadvise(cookie);
    busy_ = false;

    bool chosen = false;
    ComPointer<IShellItem> result;
    // A cancelled or failed Show leaves folder_ at the start folder and chosen false.
    if (SUCCEEDED(shown) && SUCCEEDED(dialog->GetResult(result.out())) && result) {
        const std::wstring path = fileSystemPath(result.get());
        // An item without a file-system path counts as nothing chosen.
        if (!path.empty()) {
            folder_ = path;
            chosen = true;
        }
    }
    return chosen;
}

std::wstring fileSystemPath(IShellItem *item)
{
    std::wstring path;
    CoTaskMemString name;
    // A null item or a failed GetDisplayName gives the empty string.
    if (item && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, name.out())) && name.get())
        path = name.get();
    return path;
}

HRESULT FolderDialogEvents::QueryInterface(REFIID iid, void **object)
{
    if (!object)
        return E_POINTER;
    // Both interfaces are answered with the same pointer, since IFileDialogEvents derives from
    // IUnknown.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFileDialogEvents)) {
        *object = static_cast<IFileDialogEvents *>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG FolderDialogEvents::AddRef()
{
    return ULONG(InterlockedIncrement(&references_));
}

ULONG FolderDialogEvents::Release()
{
    const LONG count = InterlockedDecrement(&references_);
    // The count is taken before the object may be deleted, so no member is read afterwards.
    if (count == 0)
        delete this;
    return ULONG(count);
}

HRESULT FolderDialogEvents::OnFileOk(IFileDialog *dialog)
{
    ComPointer<IShellItem> item;
    if (FAILED(dialog->GetResult(item.out())) || !item)
        return S_OK;
    // S_FALSE keeps the dialog open, refusing a folder with no file-system path; a failed
    // GetResult lets OK go through.
    return fileSystemPath(item.get()).empty() ? S_FALSE : S_OK;
}

HRESULT FolderDialogEvents::OnFolderChanging(IFileDialog *, IShellItem *)
{
    return S_OK;
}

HRESULT FolderDialogEvents::OnFolderChange(IFileDialog *dialog)
{
    // During Show the active window is the dialog; the OK control is touched only when it is a
    // standard Button.
    HWND button = GetDlgItem(GetActiveWindow(), IDOK);
    if (!button)
        return S_OK;
    wchar_t className[31] = {};
    GetClassNameW(button, className, 31);
    if (wcscmp(className, L"Button") != 0)
        return S_OK;
    FILEOPENDIALOGOPTIONS options = 0;
    if (dialog->GetOptions(&options) != S_OK || !(options & FOS_PICKFOLDERS))
        return S_OK;
    bool hasPath = false;
    ComPointer<IShellItem> folder;
    if (SUCCEEDED(dialog->GetFolder(folder.out())) && folder)
        hasPath = !fileSystemPath(folder.get()).empty();
    // OK stays enabled only while the current folder has a file-system path.
    EnableWindow(button, hasPath ? TRUE : FALSE);
    return S_OK;
}

// The remaining callbacks do nothing and return S_OK.
HRESULT FolderDialogEvents::OnSelectionChange(IFileDialog *)
{
    return S_OK;
}

HRESULT FolderDialogEvents::OnShareViolation(IFileDialog *, IShellItem *, FDE_SHAREVIOLATION_RESPONSE *)
{
    return S_OK;
}

HRESULT FolderDialogEvents::OnTypeChange(IFileDialog *)
{
    return S_OK;
}

HRESULT FolderDialogEvents::OnOverwrite(IFileDialog *, IShellItem *, FDE_OVERWRITE_RESPONSE *)
{
    return S_OK;
}

} // namespace Zindle
