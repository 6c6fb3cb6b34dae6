// The folder picker: the Shell's common item dialog in folder mode, run from a hidden
// message-only window on a posted message so that the click that asked for it returns at once.
// The answer goes to the owner as one sent message.
#pragma once

#ifndef ZINDLE_PRIVATE_UI
#error "ui/folder_picker_p.h is private to ui/ (see ui/layer.rules)"
#endif

#include "ui/window.h"

#include <shobjidl.h>

#include <string>

namespace Zindle {

// The message the owner receives: wParam 1 with lParam pointing to the chosen folder's
// file-system path (NUL-terminated UTF-16, valid only while the message is handled), or
// wParam 0 when nothing was chosen (cancelled, or the dialog could not be made or shown).
const UINT FolderPickedMessage = WM_USER + 1;

// Starts a picker for owner, opening at startFolder (native separators) when that exists.
// Returns at once; the picker deletes itself after answering. False when its hidden window
// could not be made (no answer will come).
bool pickFolder(HWND owner, const std::wstring &startFolder);

class FolderPicker : public Window
{
public:
    FolderPicker(HWND owner, const std::wstring &startFolder);

    // Code 0 runs the dialog (ignored while it is shown), then answers and deletes the picker.
    bool onUserMessage(UINT code, WPARAM wParam, LPARAM lParam, LRESULT &result) override;

private:
    using ItemFromPath = HRESULT(WINAPI *)(PCWSTR, IBindCtx *, REFIID, void **);
    bool runDialog();

    HWND owner_;
    UINT replyMessage_ = FolderPickedMessage;
    std::wstring folder_;
    bool busy_ = false;
    ItemFromPath itemFromPath_ = nullptr;
};

// Keeps the dialog's OK button disabled for folders without a file-system path and refuses
// such a choice on OK.
class FolderDialogEvents : public IFileDialogEvents
{
public:
    FolderDialogEvents() = default;
    virtual ~FolderDialogEvents() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnFileOk(IFileDialog *dialog) override;
    HRESULT STDMETHODCALLTYPE OnFolderChanging(IFileDialog *dialog, IShellItem *folder) override;
    HRESULT STDMETHODCALLTYPE OnFolderChange(IFileDialog *dialog) override;
    HRESULT STDMETHODCALLTYPE OnSelectionChange(IFileDialog *dialog) override;
    HRESULT STDMETHODCALLTYPE OnShareViolation(IFileDialog *dialog, IShellItem *item,
                                               FDE_SHAREVIOLATION_RESPONSE *response) override;
    HRESULT STDMETHODCALLTYPE OnTypeChange(IFileDialog *dialog) override;
    HRESULT STDMETHODCALLTYPE OnOverwrite(IFileDialog *dialog, IShellItem *item,
                                          FDE_OVERWRITE_RESPONSE *response) override;

private:
    volatile LONG references_ = 0;
};

// The item's SIGDN_FILESYSPATH name, or an empty string when it has none.
std::wstring fileSystemPath(IShellItem *item);

} // namespace Zindle
