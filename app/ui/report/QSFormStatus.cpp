/*
 * Keeps the user informed while a report is generated or written to a file. The status window is
 * driven by its caller, who passes each page number to Update and stops when the answer is false;
 * the Cancel button merely sets the flag behind that answer. The wait window is passive: its texts
 * are fixed by the format when it is built.
 */
#include "app/ui/report/QSFormStatus.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace cartavelo {

TQSStatusForm::TQSStatusForm(QWidget* parent) : QDialog(parent) {
  setObjectName("TQSStatusForm");
  setWindowTitle("Report Status");
  // Customised hints with just a title leave out the close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName("StatusLabel");
  StatusLabel->setAlignment(Qt::AlignCenter);
  // Tahoma 10 on the designed 8-point desktop, growing with the desktop's.
  QFont font = StatusLabel->font();
  font.setFamily("Tahoma");
  // Scaled rather than fixed: 8 points become 10, 12 become 15.
  font.setPointSizeF(font.pointSizeF() * 1.25);
  font.setBold(true);
  StatusLabel->setFont(font);
  StatusLabel->setMinimumSize(345, 49);
  CancelButton = new QPushButton("Cancel", this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setDefault(true);
  connect(CancelButton, &QPushButton::clicked, this, [this] { CancelPressed = true; });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(StatusLabel);
  layout->addWidget(CancelButton, 0, Qt::AlignHCenter);
  resize(361, 113);
}

// The text is set before events are processed, so that the new page number can be painted and a
// waiting click on Cancel counts in this very answer. Once false, it stays false, as nothing
// resets the flag.
bool TQSStatusForm::Update(std::int32_t page) {
  StatusLabel->setText("Generating page " + QString::number(page));
  QApplication::processEvents();
  return !CancelPressed;
}

TWaitTexts WaitTexts(TSaveFormat format) {
  switch (format) {
    case TSaveFormat::Pdf: return {"Save As PDF File", "Your PDF file is being created.  Please wait..."};
    case TSaveFormat::Html: return {"Save As HTML Pages", "Your HTML pages are being created.  Please wait..."};
    case TSaveFormat::Rtf: return {"Save As RTF File", "Your RTF file is being created.  Please wait..."};
    case TSaveFormat::Text: return {"Save As Text File", "Your Text file is being created.  Please wait..."};
  }
  // Reached just for a value outside the four formats.
  return {"Save As PDF File", "Your PDF file is being generated.  Please wait..."};
}

// Neither shows itself nor processes events; both are left to the caller.
TfrmWait::TfrmWait(TSaveFormat format, QWidget* parent) : QDialog(parent) {
  setObjectName("TfrmWait");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  const TWaitTexts texts = WaitTexts(format);
  setWindowTitle(texts.Caption);
  auto* lblWaitMsg = new QLabel(texts.Message, this);
  lblWaitMsg->setObjectName("lblWaitMsg");
  lblWaitMsg->setAlignment(Qt::AlignCenter);
  QFont font = lblWaitMsg->font();
  font.setFamily("Tahoma");
  font.setBold(true);
  lblWaitMsg->setFont(font);
  lblWaitMsg->setMinimumWidth(353);
  (new QVBoxLayout(this))->addWidget(lblWaitMsg);
  resize(369, 73);
}

}  // namespace cartavelo
