/*
 * Builds the certificate list from the caller's entries and reports which entry was taken. The
 * constructor makes one row per entry and stores the entry's own index in the row's user data,
 * which accept() reads back, so the result never depends on a row's position. OK leads to
 * accept(), which acts only while the guard is armed and a row is selected. Cancel rejects and
 * leaves the chosen index at -1. Texts are looked up once, during construction.
 */
#include "wyd_acx_svr_v3/shell/chooser_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "wyd_acx/src/ui_language.h"
#include "wyd_acx_svr_v3/shell/prompt_frame.h"

namespace {

QString Ui(const char* simplified, const char* traditional, const char* english) {
  return QString::fromUtf8(wyd_acx_uiText(simplified, traditional, english));
}

}  // namespace

ChooserDialog::ChooserDialog(const std::string& origin, const std::vector<WydChooserEntry>& entries,
                             QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(Ui("选择签名证书", "選擇簽名證書:", "Choose a certificate"));
  auto* label = new QLabel(Ui("请选择签名要使用的证书:", "請選擇簽名要使用的證書:",
                              "Please select a certificate for sign:"),
                           this);
  origin_ = new QLabel(OriginLine(origin), this);
  // A QLabel guesses the format by default; plain text shows markup in the origin literally.
  origin_->setTextFormat(Qt::PlainText);
  list_ = new QTreeWidget(this);
  list_->setColumnCount(3);
  list_->setHeaderLabels({Ui("证书名称", "證書名稱", "CertificateName"),
                          Ui("颁发者", "頒發者", "Issuer"),
                          Ui("证书算法", "證書算法", "CertificateAlgorithm")});
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  // Rows must stay in entry order, so sorting is off and the header takes no clicks.
  list_->setSortingEnabled(false);
  list_->header()->setSectionsClickable(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setTextElideMode(Qt::ElideRight);
  // Column widths are given for 96 dpi.
  double scale = logicalDpiX() / 96.0;
  const int widths[] = {180, 190, 120};
  // At 144 dpi the scale is 1.5, giving columns of 270, 285 and 180 pixels.
  for (int i = 0; i < 3; ++i) list_->setColumnWidth(i, static_cast<int>(widths[i] * scale));
  list_->setMinimumWidth(static_cast<int>((180 + 190 + 120 + 24) * scale));

  for (const WydChooserEntry& entry : entries) {
    auto* row = new QTreeWidgetItem(list_);
    row->setText(0, QString::fromStdString(entry.subject));
    row->setText(1, QString::fromStdString(entry.issuer));
    row->setText(2, QString::fromStdString(entry.alg));
    for (int i = 0; i < 3; ++i) row->setToolTip(i, row->text(i).toHtmlEscaped());
    row->setData(0, Qt::UserRole, entry.index);
  }

  ok_ = new QPushButton(Ui("确定", "確定", "OK"), this);
  cancel_ = new QPushButton(Ui("取消", "取消", "CANCEL"), this);
  ok_->setDefault(true);
  cancel_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(origin_);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  // OK and the list's keys wait a second after the dialog appears or comes
  // back, so keys typed into a page cannot choose.
  guard_ = new AcceptGuard(this);
  guard_->AddButton(ok_);
  guard_->AddField(list_);
  connect(ok_, &QPushButton::clicked, this, &ChooserDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &ChooserDialog::reject);

  list_->setFocus();
  // Null when there are no entries; nothing is selected then, and OK leaves the dialog open.
  if (QTreeWidgetItem* first = list_->topLevelItem(0)) {
    list_->setCurrentItem(first);
    first->setSelected(true);
  }
}

void ChooserDialog::accept() {
  // accept() is a public slot and can be called without the OK button, so it checks the guard
  // itself.
  if (!guard_->armed()) return;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list_->topLevelItem(i);
    if (row->isSelected()) {
      // Stored before QDialog::accept(), whose signals may lead a listener to read chosenIndex().
      chosen_ = row->data(0, Qt::UserRole).toInt();
      QDialog::accept();
      return;
    }
  }
}
