/*
 * Shows three combo boxes for a folder period, document category and document type, and turns the
 * choices into record IDs for the caller. The constructor fills each list with an "all" entry
 * carrying 0 followed by the table's rows, so the setters can seed right after it. A setter loads
 * the record for its ID and selects the entry with the same description; a getter reads the ID
 * back from the selected entry. OpenFolderFilter ties these together: seed, run modally, read back
 * on OK.
 */
#include "app/ui/folders/FolderFilter.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TPeriod.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/widgets/QSCombo.h"

namespace cartavelo {

namespace {

// The combo box must come in empty, since the 0 of the "all" entry is attached at index 0. Each
// later ID goes to count() - 1, the entry just appended.
void Fill(TQSComboBox& combo, const std::vector<TListRow>& rows, const char* allText) {
  combo.addItem(allText);
  combo.SetItemData(0, 0);
  for (const TListRow& row : rows) {
    combo.addItem(QString::fromStdString(row.Text));
    combo.SetItemData(combo.count() - 1, row.ID);
  }
  combo.setCurrentIndex(0);
}

// Selects the entry of the row's description: the "all" entry for 0, for a
// row that is gone, and nothing when the description is not listed.
void Select(TQSComboBox& combo, std::int32_t id, const std::function<std::optional<std::string>()>& description) {
  if (id <= 0) {
    combo.setCurrentIndex(0);
    return;
  }
  // The lookup runs only for a positive ID, so seeding with 0 never loads a record.
  const std::optional<std::string> text = description();
  if (!text) {
    combo.setCurrentIndex(0);
    return;
  }
  combo.setCurrentIndex(combo.findText(QString::fromStdString(*text), Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

// An entry without a positive ID means no restriction, so both the "all" entry's 0 and the -1 of
// an empty selection come back as 0.
std::int32_t Chosen(const TQSComboBox& combo) {
  const std::int32_t id = combo.GetItemData(combo.currentIndex());
  return id > 0 ? id : 0;
}

// Only a missing record becomes an empty result. Any other failure of Load passes through the
// setter to the caller.
template <class TRecord>
std::optional<std::string> Described(const TDataContext& context, std::int32_t id) {
  TRecord record(context);
  record.ID = id;
  try {
    record.Load();
  } catch (const ERecNotFoundError&) {
    return std::nullopt;
  }
  return record.Description;
}

}  // namespace

TfrmFolderFilter::TfrmFolderFilter(const TDataContext& context, QWidget* owner) : TBoxDialog(context, owner) {
  setObjectName("frmFolderFilter");
  setWindowTitle("Filter Folders By");
  HelpContext = 277000;
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  cboPeriod = new TQSComboBox(this);
  cboPeriod->setObjectName("cboPeriod");
  cboDocCategory = new TQSComboBox(this);
  cboDocCategory->setObjectName("cboDocCategory");
  cboDocType = new TQSComboBox(this);
  cboDocType->setObjectName("cboDocType");
  for (TQSComboBox* combo : {cboPeriod, cboDocCategory, cboDocType}) combo->setMinimumWidth(220);
  form->addRow("Folder period", cboPeriod);
  form->addRow("Document category", cboDocCategory);
  form->addRow("Document type", cboDocType);
  layout->addLayout(form);
  layout->addLayout(OkCancelHelpRow(cmdOK, cmdCancel, cmdHelp));
  OnClick(cmdOK, [this] { CloseWith(mrOk); });
  OnClick(cmdCancel, [this] { CloseWith(mrCancel); });
  OnClick(cmdHelp, [this] { ShowHelp(); });

  Fill(*cboPeriod, FillPeriodList(Context, false, false, 0), "<All Folder Periods>");
  Fill(*cboDocType, FillDocTypeList(Context, false, false, 0, -1), "<All Document Types>");
  Fill(*cboDocCategory, FillDocCategoryList(Context, false, false, 0), "<All Document Categories>");
}

void TfrmFolderFilter::SetPeriodID(std::int32_t id) {
  Select(*cboPeriod, id, [&] { return Described<TPeriodRecClass>(Context, id); });
}

void TfrmFolderFilter::SetDocTypeID(std::int32_t id) {
  Select(*cboDocType, id, [&] { return Described<TDocTypeRecClass>(Context, id); });
}

void TfrmFolderFilter::SetDocCategoryID(std::int32_t id) {
  Select(*cboDocCategory, id, [&] { return Described<TDocCategoryRecClass>(Context, id); });
}

std::int32_t TfrmFolderFilter::GetPeriodID() const { return Chosen(*cboPeriod); }
std::int32_t TfrmFolderFilter::GetDocTypeID() const { return Chosen(*cboDocType); }
std::int32_t TfrmFolderFilter::GetDocCategoryID() const { return Chosen(*cboDocCategory); }

bool OpenFolderFilter(TFormDialogs& dialogs, TFolderFilterIDs& ids) {
  TfrmFolderFilter filter(dialogs.Context(), QApplication::activeWindow());
  filter.SetPeriodID(ids.PeriodID);
  filter.SetDocTypeID(ids.DocTypeID);
  filter.SetDocCategoryID(ids.DocCategoryID);
  dialogs.RunModal(filter);
  // On Cancel the function returns before touching ids, so the caller's earlier criteria stay in
  // force.
  if (filter.ModalResult != mrOk) return false;
  // The values are matched by position, so they must keep the order in which TFolderFilterIDs
  // takes them: period, type, category.
  ids = {filter.GetPeriodID(), filter.GetDocTypeID(), filter.GetDocCategoryID()};
  return true;
}

}  // namespace cartavelo
