// What the wizards' tests share: the main window's fixture (tables open,
// scripted services) with a dialog factory that records the label-name
// selection it is asked for and answers the reference record form from a
// script, and small ways to drive the wizards' widgets.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "app/data/TSQLRec.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"

namespace cartavelo::testing_support {

class TTransferDialogs : public TScriptedDialogs {
 public:
  using TScriptedDialogs::TScriptedDialogs;

  TModalResult NameSelect(int mode, std::vector<TNameSelectEntry>& names) override {
    std::string call = "NameSelect " + std::to_string(mode) + ":";
    for (const TNameSelectEntry& entry : names) call += " " + entry.Text;
    Calls.push_back(call);
    return mrClose;
  }
  TModalResult ReferenceRecord(TSQLRecClass& record, TReferenceFormFlags&) override {
    Calls.push_back("ReferenceRecord");
    return ReferenceForm ? ReferenceForm(record) : mrCancel;
  }

  std::function<TModalResult(TSQLRecClass&)> ReferenceForm;
};

class TransferWizardTest : public MainWindowTest {
 protected:
  TransferWizardTest() : Transfer(Ui) {}

  // The item of that text chosen as a user picks it.
  static void Choose(QComboBox* combo, const std::string& text) {
    const int index = combo->findText(QString::fromStdString(text));
    ASSERT_GE(index, 0) << text;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }
  static void ClickEntry(QListWidget* list, const std::string& text) {
    const QList<QListWidgetItem*> found = list->findItems(QString::fromStdString(text), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text;
    list->scrollToItem(found[0]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found[0]).center());
  }
  std::vector<std::string> Headings() const {
    std::vector<std::string> headings;
    for (const TShownMessage& message : Ui.Messages) headings.push_back(message.Heading);
    return headings;
  }

  TTransferDialogs Transfer;
};

}  // namespace cartavelo::testing_support
