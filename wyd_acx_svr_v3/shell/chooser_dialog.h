// The certificate chooser: a label, the line naming the page that asks, a
// three-column list (subject, issuer, algorithm), OK and Cancel.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "wyd_acx/src/ui.h"

class AcceptGuard;
class QLabel;
class QPushButton;
class QTreeWidget;

class ChooserDialog : public QDialog {
  Q_OBJECT

 public:
  // One row per entry, in order. The first row starts selected and focused.
  // Texts in the interface language of the moment.
  ChooserDialog(const std::string& origin, const std::vector<WydChooserEntry>& entries,
                QWidget* parent = nullptr);

  // The index of the entry taken with OK, or -1.
  int32_t chosenIndex() const { return chosen_; }

  QTreeWidget* list() const { return list_; }
  QLabel* origin() const { return origin_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

 public slots:
  // Takes the first selected row's index; with none selected the dialog stays open.
  void accept() override;

 private:
  QTreeWidget* list_;
  QLabel* origin_;
  QPushButton* ok_;
  QPushButton* cancel_;
  AcceptGuard* guard_;
  int32_t chosen_ = -1;
};
