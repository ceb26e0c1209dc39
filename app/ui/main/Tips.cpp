/*
 * Steps through a text file of tips in a small modal window and remembers the place between runs.
 * The window's constructor builds the controls, has its tip object load the file and the two
 * stored preferences, and only then wires the buttons to it. Clicks and the checkbox change only
 * the object in memory; both preferences are written when that object is destroyed with the
 * window.
 */
#include "app/ui/main/Tips.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextStream>
#include <QVBoxLayout>
#include <charconv>

#include "app/data/AppState.h"
#include "app/data/TPrefer.h"

namespace cartavelo {

namespace {

// A preference that does not load comes back as nullopt, which callers can tell from a stored
// empty text.
std::optional<std::string> ReadPreference(const TDataContext& context, std::string_view name) {
  TPreferenceRecClass preference(context);
  preference.PreferID = name;
  if (!preference.Load()) return std::nullopt;
  return preference.Value;
}

void WritePreference(const TDataContext& context, std::string_view name, std::string_view value) {
  TPreferenceRecClass preference(context);
  preference.PreferID = name;
  preference.SetValue(value);
  preference.Save(context.State.CurrentUser);
}

}  // namespace

TTipOfDayClass::TTipOfDayClass(const TDataContext& context) : Context(context) {}

TTipOfDayClass::~TTipOfDayClass() {
  try {
    // Without a checked position the stored one is left alone. Otherwise the step forward comes
    // before the write, so the next start opens on the tip after the one on show: with 5 tips,
    // closing on index 4 stores "0".
    if (PositionKnown) {
      NextTip();
      WritePreference(Context, "NextTip", std::to_string(Current));
    }
    WritePreference(Context, "ShowTips", ShowAtStart ? "0" : "1");
  } catch (...) {
    // A preference that cannot be written costs the next start its place.
  }
}

bool TTipOfDayClass::Load() {
  try {
    // Read first, so that the choice survives a run without a tip file.
    const std::optional<std::string> show = ReadPreference(Context, "ShowTips");
    // The stored flag is inverted: "0" means show. No stored value also means show, and any other
    // text means don't.
    ShowAtStart = !show || *show == "0";
    if (FileName.empty()) return false;
    QFile file(QString::fromStdString(FileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    QTextStream in(&file);
    Tips.clear();
    while (!in.atEnd()) {
      const QString line = in.readLine();
      // Blank lines are dropped before counting, so a stored position is an index among the
      // non-blank lines, not a line number in the file.
      if (!line.trimmed().isEmpty()) Tips.append(line);
    }
    if (Tips.isEmpty()) return false;
    Current = 0;
    const std::optional<std::string> next = ReadPreference(Context, "NextTip");
    if (next) {
      std::int32_t value = 0;
      const auto [end, error] = std::from_chars(next->data(), next->data() + next->size(), value);
      // The whole text must be a number: "3x" or an empty text ends the load here, with the
      // position still unknown, so the destructor keeps what was stored.
      if (error != std::errc() || end != next->data() + next->size()) {
        Tips.clear();
        return false;
      }
      // A position beyond the tips, or before the first, starts again.
      if (value >= 0 && value < Tips.size()) Current = value;
    }
    PositionKnown = true;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

QString TTipOfDayClass::CurrentTip() const { return Tips.isEmpty() ? QString() : Tips[Current]; }

QString TTipOfDayClass::NextTip() {
  if (Tips.isEmpty()) return {};
  // Wraps at the end: with 5 tips, 3 goes to 4 and 4 to 0.
  Current = Current >= Tips.size() - 1 ? 0 : Current + 1;
  return CurrentTip();
}

QString TTipOfDayClass::PreviousTip() {
  if (Tips.isEmpty()) return {};
  Current = Current <= 0 ? static_cast<std::int32_t>(Tips.size()) - 1 : Current - 1;
  return CurrentTip();
}

TfrmTips::TfrmTips(const TDataContext& context, const std::string& programFolder, QWidget* owner)
    : QDialog(owner), Tip(std::make_unique<TTipOfDayClass>(context)) {
  setObjectName("frmTips");
  setWindowTitle("Tip of the Day");
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel("Did you know...", this);
  // The designed sizes, 19 and 13 pixels on the designed 8-point desktop,
  // grow with the desktop's font.
  QFont headingFont = heading->font();
  headingFont.setFamily("Times New Roman");
  headingFont.setPointSizeF(headingFont.pointSizeF() * 1.75);
  headingFont.setBold(true);
  heading->setFont(headingFont);
  layout->addWidget(heading);
  lblTip = new QLabel(this);
  lblTip->setObjectName("lblTip");
  lblTip->setWordWrap(true);
  lblTip->setMinimumSize(235, 133);
  lblTip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont tipFont = lblTip->font();
  tipFont.setFamily("Arial");
  tipFont.setPointSizeF(tipFont.pointSizeF() * 1.2);
  lblTip->setFont(tipFont);
  layout->addWidget(lblTip, 1);
  auto* buttons = new QHBoxLayout;
  chkShowTips = new QCheckBox("Show Tips at Startup", this);
  chkShowTips->setObjectName("chkShowTips");
  cmdPrevious = new QPushButton("Previous Tip", this);
  cmdPrevious->setObjectName("cmdPrevious");
  cmdNext = new QPushButton("Next Tip", this);
  cmdNext->setObjectName("cmdNext");
  cmdClose = new QPushButton("Close", this);
  cmdClose->setObjectName("cmdClose");
  buttons->addWidget(chkShowTips);
  buttons->addStretch();
  buttons->addWidget(cmdPrevious);
  buttons->addWidget(cmdNext);
  buttons->addWidget(cmdClose);
  layout->addLayout(buttons);
  resize(409, 233);

  Tip->FileName = programFolder.empty() ? std::string() : programFolder + "/Cartavelo.tip";
  lblTip->setText(Tip->Load() ? Tip->CurrentTip() : QString("Failed to load the tip of the day file (Cartavelo.tip)."));
  // Must follow Load, which sets the choice.
  chkShowTips->setChecked(Tip->ShowAtStart);
  connect(cmdNext, &QPushButton::clicked, this, [this] {
    const QString tip = Tip->NextTip();
    // Without tips the answer is empty, and the failure message stays on show.
    if (!tip.isEmpty()) lblTip->setText(tip);
  });
  connect(cmdPrevious, &QPushButton::clicked, this, [this] {
    const QString tip = Tip->PreviousTip();
    if (!tip.isEmpty()) lblTip->setText(tip);
  });
  connect(chkShowTips, &QCheckBox::toggled, this, [this](bool checked) { Tip->ShowAtStart = checked; });
  connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
}

// Destroying Tip here is what saves the preferences; closing the dialog alone does not.
TfrmTips::~TfrmTips() = default;

bool TfrmTips::ShowAtStartup() const { return Tip->ShowAtStart; }

}  // namespace cartavelo
