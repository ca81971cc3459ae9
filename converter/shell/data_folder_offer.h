#pragma once
// The window's part of choosing a product's data folder: a folder dialog
// whose choice is kept in the user's settings (DataFolderChoices), offered by
// the work when Open finds no master (ConverterWork::setFolderChooser).

#include "converter/pipeline/converter_work.h"
#include "converter/productdata/data_folder_choice.h"

class QWidget;

namespace mirvel::shell {

// The dialog's caption and the object name that tests find it by.
inline constexpr const char *kDataFolderDialogName = "DataFolderDialog";

// A chooser that opens a folder dialog above `parent` and keeps the folder
// chosen there for the product. `choices` outlives the chooser.
ConverterWork::FolderChooser DataFolderOffer(QWidget *parent, const DataFolderChoices &choices);

} // namespace mirvel::shell
