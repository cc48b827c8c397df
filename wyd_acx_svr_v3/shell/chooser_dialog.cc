#include "wyd_acx_svr_v3/shell/chooser_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>

#include "wyd_acx/src/ui_language.h"
#include "wyd_acx_svr_v3/shell/prompt_frame.h"

namespace {

QString Ui(const char* simplified, const char* traditional, const char* english) {
  return QString::fromUtf8(wyd_acx_uiText(simplified, traditional, english));
}

// The index field: 1 to 9 decimal digits.
std::optional<int32_t> Index(const QString& text) {
  if (text.isEmpty() || text.size() > 9) return std::nullopt;
  int32_t value = 0;
  for (QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    value = value * 10 + (c.unicode() - '0');
  }
  return value;
}

}  // namespace

ChooserDialog::ChooserDialog(const std::string& origin, const std::vector<std::u16string>& entries,
                             QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(Ui("选择签名证书", "選擇簽名證書:", "Choose a certificate"));
  auto* label = new QLabel(Ui("请选择签名要使用的证书:", "請選擇簽名要使用的證書:",
                              "Please select a certificate for sign:"),
                           this);
  origin_ = new QLabel(OriginLine(origin), this);
  origin_->setTextFormat(Qt::PlainText);
  list_ = new QTreeWidget(this);
  list_->setColumnCount(3);
  list_->setHeaderLabels({Ui("证书名称", "證書名稱", "CertificateName"),
                          Ui("颁发者", "頒發者", "Issuer"),
                          Ui("证书算法", "證書算法", "CertificateAlgorithm")});
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setSortingEnabled(false);
  list_->header()->setSectionsClickable(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setTextElideMode(Qt::ElideRight);
  // Column widths are given for 96 dpi.
  double scale = logicalDpiX() / 96.0;
  const int widths[] = {180, 190, 120};
  for (int i = 0; i < 3; ++i) list_->setColumnWidth(i, static_cast<int>(widths[i] * scale));
  list_->setMinimumWidth(static_cast<int>((180 + 190 + 120 + 24) * scale));

  for (const std::u16string& entry : entries) {
    QString text = QString::fromUtf16(entry.data(), static_cast<qsizetype>(entry.size()));
    qsizetype first = text.indexOf(QLatin1Char(':'));
    qsizetype second = first < 0 ? -1 : text.indexOf(QLatin1Char(':'), first + 1);
    qsizetype third = second < 0 ? -1 : text.indexOf(QLatin1Char(':'), second + 1);
    if (third < 0) continue;
    std::optional<int32_t> index = Index(text.left(first));
    if (!index) continue;
    auto* row = new QTreeWidgetItem(list_);
    row->setText(0, text.mid(second + 1, third - second - 1));
    row->setText(1, text.mid(third + 1));
    row->setText(2, text.mid(first + 1, second - first - 1));
    for (int i = 0; i < 3; ++i) row->setToolTip(i, row->text(i).toHtmlEscaped());
    row->setData(0, Qt::UserRole, *index);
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
  if (QTreeWidgetItem* first = list_->topLevelItem(0)) {
    list_->setCurrentItem(first);
    first->setSelected(true);
  }
}

void ChooserDialog::accept() {
  if (!guard_->armed()) return;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list_->topLevelItem(i);
    if (row->isSelected()) {
      chosen_ = row->data(0, Qt::UserRole).toInt();
      QDialog::accept();
      return;
    }
  }
}
