/*
 * Shows the progress of backup, restore and sample database work, and starts that work itself. The
 * mode flags are read when the window shows, where they settle the texts, the width and whether
 * Cancel appears. Each job then builds an archiver on the stack, hands it this window as its
 * progress view, and copies the outcome into BackupOK or RestoreOK. The job runs on the calling
 * thread, so the window repaints and takes clicks only when the progress methods process events.
 */
#include "app/data/forms/DBProgress.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

#include "app/data/forms/FormSupport.h"

namespace cartavelo {
namespace {

// Sizes in pixels; the height leaves out the row for Cancel.
constexpr int ClientWidth = 385;
constexpr int ClientHeight = 73;
constexpr int ArrowSize = 16;
constexpr int TextLeft = 30;
constexpr int LineHeight = 18;

}  // namespace

// Every child widget gets this window as its parent, which deletes them. The flags ask for a title
// bar without the usual system menu and close button.
TfrmDBProgress::TfrmDBProgress(const TDataContext& context, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      Context(context),
      lblLocked(new QLabel("Releasing records you may still have locked", this)),
      lblDeleted(new QLabel("Removing records you deleted", this)),
      imgArrow(new QLabel(this)),
      ProgressBar(new QProgressBar(this)),
      btnCancel(new QPushButton("Cancel", this)) {
  setObjectName("frmDBProgress");
  setWindowTitle("Please wait...");
  setFixedSize(ClientWidth, ClientHeight);
  // (16 - 18) / 2 = -1: the text lines are 2 pixels taller than the arrow, so they start 1 pixel
  // higher to share its middle.
  const int centreOffset = (ArrowSize - LineHeight) / 2;
  lblLocked->setObjectName("lblLocked");
  lblLocked->setGeometry(TextLeft, FirstLineTop + centreOffset, ClientWidth - TextLeft - 8, LineHeight);
  lblDeleted->setObjectName("lblDeleted");
  lblDeleted->setGeometry(TextLeft, SecondLineTop + centreOffset, ClientWidth - TextLeft - 8, LineHeight);
  imgArrow->setObjectName("imgArrow");
  imgArrow->setGeometry(8, FirstLineTop, ArrowSize, ArrowSize);
  const QPixmap arrow = style()->standardIcon(QStyle::SP_ArrowRight).pixmap(ArrowSize, ArrowSize);
  // A style may have no such icon; a character then stands in for the arrow.
  if (arrow.isNull()) {
    imgArrow->setText(QString::fromUtf8("\u25B8"));
  } else {
    imgArrow->setPixmap(arrow);
  }
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setGeometry(8, 50, ClientWidth - 16, 16);
  ProgressBar->setTextVisible(false);
  ProgressBar->setRange(0, 100);
  btnCancel->setObjectName("btnCancel");
  // Placed just below the designed height, so it comes into view only once FormActivate lets the
  // window grow.
  btnCancel->setGeometry(ClientWidth - 8 - 75, ClientHeight, 75, 25);
  btnCancel->hide();
  // A click only sets a flag; the work learns of it by asking CancelRequested. The flag is never
  // cleared, so each job that can be cancelled needs a new window.
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    CancelPressed = true;
    btnCancel->setEnabled(false);
  });
}

void TfrmDBProgress::showEvent(QShowEvent* event) {
  // Must come before the centring, which needs the final size.
  FormActivate();
  QDialog::showEvent(event);
  if (parentWidget() == nullptr) CentreOnWorkArea(*this);
}

// The modes are tested one after another, not as alternatives, so with several set the later texts
// win. With none set, the constructor's texts stay.
void TfrmDBProgress::FormActivate() {
  if (BackupMode) {
    lblLocked->setText("Backing Up Database Files...");
    lblDeleted->setText("Testing Backup File for errors...");
  }
  if (RestoreMode) {
    lblLocked->setText("Testing Backup File for errors...");
    lblDeleted->setText("Restoring Database Files...");
  }
  if (SampleCreateMode) {
    lblLocked->setText("Creating Sample Database...");
    imgArrow->hide();
  }
  if (SampleRestoreMode) {
    lblLocked->setText("Restoring Sample Database Files...");
    imgArrow->hide();
  }
  lblDeleted->hide();
  ProgressBar->setMaximum(BarMaximum);
  // The designed width, or wider where a line of the mode needs it at the
  // desktop's font.
  int widest = 0;
  // The second line is measured although it is hidden, so that ShowSecondLine needs no new layout.
  // A widest text of 400 gives 30 + 400 + 8 = 438 pixels; up to 347 the designed 385 is enough.
  for (const QLabel* line : {lblLocked, lblDeleted})
    widest = std::max(widest, line->fontMetrics().horizontalAdvance(line->text()));
  const int width = std::max(ClientWidth, TextLeft + widest + 8);
  const bool cancellable = BackupMode || RestoreMode;
  btnCancel->setVisible(cancellable);
  btnCancel->move(width - 8 - btnCancel->width(), ClientHeight);
  // 73 pixels high, or 73 + 33 = 106 with Cancel.
  setFixedSize(width, ClientHeight + (cancellable ? CancelRowHeight : 0));
  for (QLabel* line : {lblLocked, lblDeleted}) line->resize(width - TextLeft - 8, line->height());
  ProgressBar->resize(width - 16, ProgressBar->height());
}

void TfrmDBProgress::ShowSecondLine() {
  lblDeleted->show();
  imgArrow->move(imgArrow->x(), SecondLineTop);
  // Paints at once, since the event loop does not run while the work holds the thread.
  repaint();
}

void TfrmDBProgress::SetPosition(std::int32_t position) {
  ProgressBar->setValue(position);
  // Lets the bar repaint and clicks arrive during the work. Other handlers of the program may run
  // in here too, so callers must be ready for that.
  QCoreApplication::processEvents();
}

bool TfrmDBProgress::CancelRequested() {
  // A click still waiting in the queue has not set the flag yet, so events go first.
  QCoreApplication::processEvents();
  return CancelPressed;
}

// Only the sample flags pass to the archiver; BackupMode and RestoreMode steer just this window.
void TfrmDBProgress::SetModes(TDBArchiver& archiver) const {
  archiver.SampleCreateMode = SampleCreateMode;
  archiver.SampleRestoreMode = SampleRestoreMode;
}

void TfrmDBProgress::BackupDatabase(const std::string& zipFileName) {
  TDBArchiver archiver(Context, this);
  SetModes(archiver);
  archiver.BackupDatabase(zipFileName);
  // Copied only after the job returns; an exception leaves the flag as it was.
  BackupOK = archiver.BackupOK;
}

void TfrmDBProgress::RestoreDatabase(const std::string& zipFileName) {
  TDBArchiver archiver(Context, this);
  SetModes(archiver);
  archiver.RestoreDatabase(zipFileName);
  RestoreOK = archiver.RestoreOK;
}

void TfrmDBProgress::CreateSampleDatabase(const std::string& archive, const std::string& folder) {
  TDBArchiver archiver(Context, this);
  SetModes(archiver);
  archiver.CreateSampleDatabase(archive, folder);
  // The sample shares RestoreOK with a restore, so one window should run only one of them.
  RestoreOK = archiver.RestoreOK;
}

}  // namespace cartavelo
