// A dialog template built in memory (DLGTEMPLATE, DLGITEMTEMPLATE), so the stub needs no
// dialog resource of its own.
#include "tools/sfx-stub/src/Dialog.h"

#include <windows.h>

#include <vector>

namespace vantrel::sfxstub {

namespace {

// runDialog gives these ids to the edit fields and dialogProc finds the fields by them, so they
// must differ from each other and from IDOK and IDCANCEL.
constexpr int kFolderEdit = 101;
constexpr int kPasswordEdit = 102;

// Appends the template's WORD-aligned pieces.
class Template {
public:
    void word(WORD w) { m_words.push_back(w); }
    // Low word first, which is how a DWORD lies in memory on Windows.
    void dword(DWORD d) {
        word(LOWORD(d));
        word(HIWORD(d));
    }
    // The loop tests after appending, so the terminating zero is copied too and an empty string
    // becomes a single zero word.
    void text(const wchar_t *s) {
        do
            word(static_cast<WORD>(*s));
        while (*s++ != 0);
    }
    // Each item of a dialog template must start on a DWORD boundary, so an odd number of words
    // gets one word of padding.
    void alignDword() {
        if (m_words.size() % 2 != 0)
            word(0);
    }
    // One control: class atom (0x0080 button, 0x0081 edit, 0x0082 static).
    void item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom,
              const wchar_t *label) {
        alignDword();
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        word(static_cast<WORD>(x));
        word(static_cast<WORD>(y));
        word(static_cast<WORD>(cx));
        word(static_cast<WORD>(cy));
        word(id);
        // 0xFFFF announces that the class follows as an atom and not as a string.
        word(0xFFFF);
        word(atom);
        text(label);
        // Zero bytes of creation data for the control.
        word(0);
        ++m_items;
    }
    std::vector<WORD> &words() { return m_words; }
    WORD items() const { return m_items; }

private:
    std::vector<WORD> m_words;
    WORD m_items = 0;
};

std::wstring itemText(HWND dialog, int id) {
    const int n = GetWindowTextLengthW(GetDlgItem(dialog, id));
    // One character more than the text, for the terminator that GetDlgItemTextW writes; the resize
    // cuts it off again.
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    GetDlgItemTextW(dialog, id, s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}

// The DialogText arrives as lParam of WM_INITDIALOG and is kept in DWLP_USER for the later
// messages. Only OK copies the fields back; Cancel leaves folder and password as they were.
INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto *text = reinterpret_cast<DialogText *>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        text = reinterpret_cast<DialogText *>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetWindowTextW(dialog, text->title.c_str());
        if (text->askFolder)
            SetDlgItemTextW(dialog, kFolderEdit, text->folder.c_str());
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            if (text->askFolder)
                text->folder = itemText(dialog, kFolderEdit);
            if (text->askPassword)
                text->password = itemText(dialog, kPasswordEdit);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace

bool runDialog(DialogText &text) {
    Template t;
    const short width = 240;
    short y = 8;
    // Header: style, extended style, item count (patched below), position, size, no menu,
    // the default class, an empty title (set at WM_INITDIALOG), then the font.
    t.dword(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    t.dword(0);
    // An index and not a pointer, because the vector may move its storage while items are added.
    const size_t countAt = t.words().size();
    t.word(0);
    t.word(0);
    t.word(0);
    t.word(static_cast<WORD>(width));
    const size_t heightAt = t.words().size();
    t.word(0);
    t.word(0);
    t.word(0);
    t.text(L"");
    t.word(8);
    t.text(L"MS Shell Dlg");
    const std::wstring caption =
        text.caption.empty() ? std::wstring(L"Unpack the files to this folder:") : text.caption;
    t.item(SS_LEFT, 8, y, width - 16, 18, 0xFFFF, 0x0082, caption.c_str());
    // `y` runs down the dialog: with both fields shown it goes 8, 28, 46, 64, which puts the
    // buttons at 64 and makes the height 86. A hidden field takes no space.
    y += 20;
    if (text.askFolder) {
        t.item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, y, width - 16, 12, kFolderEdit, 0x0081,
               L"");
        y += 18;
    }
    if (text.askPassword) {
        t.item(SS_LEFT, 8, y + 2, 50, 10, 0xFFFF, 0x0082, L"Password:");
        t.item(ES_AUTOHSCROLL | ES_PASSWORD | WS_BORDER | WS_TABSTOP, 60, y, width - 68, 12,
               kPasswordEdit, 0x0081, L"");
        y += 18;
    }
    t.item(BS_DEFPUSHBUTTON | WS_TABSTOP, width - 116, y, 50, 14, IDOK, 0x0080, L"Unpack");
    t.item(BS_PUSHBUTTON | WS_TABSTOP, width - 58, y, 50, 14, IDCANCEL, 0x0080, L"Cancel");
    t.words()[countAt] = t.items();
    t.words()[heightAt] = static_cast<WORD>(y + 22);
    // Blocks until EndDialog is called. A dialog that cannot be created does not return IDOK, so
    // that gives false as well.
    const INT_PTR rc = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(t.words().data()), nullptr,
        dialogProc, reinterpret_cast<LPARAM>(&text));
    return rc == IDOK;
}

} // namespace vantrel::sfxstub
