#include "data_folder_offer.h"

#include "qtsupport/message_boxes.h"
#include "qtsupport/qt_text.h"

#include "common/error.h"
#include "common/sjis.h"
#include "common/whole_file.h"
#include "platform/file_names.h"

#include <QFileDialog>

namespace mirvel::shell {

ConverterWork::FolderChooser DataFolderOffer(QWidget *parent, const DataFolderChoices &choices)
{
    return [parent, &choices](std::string_view keyPath) {
        // Qt's own dialog: the same on every desktop, and one that tests can answer.
        QFileDialog dialog(parent, QStringLiteral("データフォルダーの選択"));
        dialog.setObjectName(kDataFolderDialogName);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        const std::filesystem::path folder = dialog.selectedFiles().front().toStdString();
        // A name the record files cannot be opened by is refused here, not at the next start.
        const auto cp932 = Cp932Path(folder);
        if (!cp932)
            throw Error(ToCp932("フォルダー名 ") + ShownPath(folder) + ToCp932(" は使えません (シフトJISにない文字があります)"));
        choices.choose(keyPath, *cp932);
        return true;
    };
}

} // namespace mirvel::shell
