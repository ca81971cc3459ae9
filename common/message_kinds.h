#pragma once
// The modal message boxes that the work asks its window for and that the
// windows show: their kinds, buttons and answers. One set, so that the core's
// questions reach the Qt boxes unchanged.

namespace mirvel {

// The four kinds of modal message box, titled "警告", "エラー", "情報" and "確認".
enum class MessageKind {
    Warning,
    Error,
    Information,
    Confirmation,
};

enum class MessageButtons {
    Ok,
    YesNo,       // "はい(&Y)", "いいえ(&N)"
    YesNoCancel, // and "キャンセル"
};

enum class MessageAnswer {
    Ok,
    Yes,
    No,
    Cancel,
};

} // namespace mirvel
