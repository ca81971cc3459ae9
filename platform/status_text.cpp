/*
 * Turns a status number into a CP932 sentence for people. StatusText looks the number up in
 * sentence(), which holds the wording as UTF-8 literals, converts the result and appends the
 * number itself. The lookup hands out pointers to string literals, so nothing has to be freed.
 */
#include "status_text.h"

#include "btrcall.h"

#include "common/sjis.h"

namespace mirvel::btr {
namespace {

// UTF-8 here, CP932 when handed out.
const char *sentence(int status)
{
    // Each sentence must consist of characters that exist in CP932, as all of them pass through
    // ToCp932.
    switch (status) {
    case StatusSuccess: return "正常に終了しました";
    case StatusInvalidOperation: return "レコードマネージャーが知らない操作か、この状態ではできない操作です";
    case StatusIoError:
        // Adjacent literals join without a space or line break, so the first part must end with
        // its own full stop.
        return "レコードファイルの読み書きに失敗しました。ファイルが壊れているか、ディスクに障害があります。"
               "バックアップから戻してください";
    case StatusFileNotOpen: return "レコードファイルが開かれていません";
    case StatusKeyNotFound: return "指定したキーのレコードがありません";
    case StatusDuplicateKey: return "同じキーのレコードがすでにあります";
    case StatusInvalidKeyNumber: return "このファイルにないキー番号です";
    case StatusDifferentKeyNumber: return "位置づけたときと違うキー番号で次・前のレコードを求めました";
    case StatusInvalidPositioning: return "更新・削除の対象になる現在のレコードがありません";
    case StatusEndOfFile: return "ファイルの終わりに達しました";
    case StatusInvalidFileName: return "ファイル名が正しくありません（Shift-JIS で表せない文字か、長すぎるパスです）";
    case StatusFileNotFound: return "レコードファイルが見つかりません";
    case StatusDiskFull: return "ディスクがいっぱいです。空きを作ってからやり直してください";
    case StatusKeyBufferTooShort: return "キーバッファが短すぎます";
    case StatusDataBufferLength: return "データの長さがレコード長と合いません";
    case StatusCreateError:
        return "レコードファイルを作成できません。フォルダーの書き込み権限と空き容量を確認してください";
    case StatusInvalidFileDescription: return "ファイルの定義（レコード長・キー）が正しくありません";
    case StatusNotARecordFile: return "レコードファイルではないか、このプログラムが知らない形式のファイルです";
    case StatusTransactionActive: return "トランザクションがすでに始まっています";
    case StatusNoTransaction: return "トランザクションが始まっていません";
    case StatusAccessDenied:
        return "ファイルに書き込めません（読み取り専用で開いたか、ファイルに書き込み権限がありません）";
    case StatusFileExists: return "同じ名前のファイルがすでにあります";
    case StatusConflict:
        return "読み込んだ後に、レコードが他のプログラムによって変更または削除されました。読み込み直してください";
    case StatusLockError:
        return "ロック用のファイル（レコードファイル名に .lck を付けたもの）を開けません。"
               "そのファイルとフォルダーの権限を確認してください";
    case StatusRecordLocked: return "レコードが他のプログラムによってロックされています";
    case StatusFileLocked:
        return "他のプログラムがこのファイルに書き込み中です。そのプログラムの処理が終わってからやり直してください";
    case StatusNeedsRecovery:
        return "ファイルに、途中で終わった書き込み（名前が -journal で終わるファイル）が残っていて、"
               "この権限では元に戻せません。ファイルとフォルダーに書き込めるユーザーで一度開いてください";
    // Keeps the pointer non-null for a number outside the list; StatusText converts it without a
    // check.
    default: return "レコードマネージャーがエラーを返しました";
    }
}

} // namespace

std::string StatusText(int status)
{
    // Only the sentence is converted: the suffix is plain ASCII, which has the same bytes in
    // CP932.
    return ToCp932(sentence(status)) + " (status " + std::to_string(status) + ")";
}

} // namespace mirvel::btr
