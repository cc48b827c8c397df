#include "wyd_acx_svr_v3/shell/pin_dialog.h"

#include <openssl/crypto.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>
#include <cstring>

#include "wyd_acx/src/ui_language.h"
#include "wyd_acx_svr_v3/shell/prompt_frame.h"
#include "xcore/memory.h"
#include "xcore/text.h"

namespace {

QString Ui(const char* simplified, const char* traditional, const char* english) {
  return QString::fromUtf8(wyd_acx_uiText(simplified, traditional, english));
}

// Wipes a QString's characters in place.
void Wipe(QString* text) {
  if (!text->isEmpty()) OPENSSL_cleanse(text->data(), static_cast<size_t>(text->size()) * 2);
  text->clear();
}

// The PIN in the locale's charset into out (room for WYD_PIN_SIZE bytes):
// its length, or -1 when it does not fit or cannot be written there.
int32_t Encode(const QString& text, char* out) {
  char* ansi = nullptr;
  int32_t n = xcore_wideToAnsi(reinterpret_cast<const char16_t*>(text.utf16()),
                               static_cast<int32_t>(text.size()), &ansi);
  if (n < 0) return -1;
  int32_t result = -1;
  if (n <= kPinMaxChars) {
    std::memcpy(out, ansi, static_cast<size_t>(n));
    result = n;
  }
  OPENSSL_cleanse(ansi, static_cast<size_t>(n));
  xcore_free(ansi);
  return result;
}

// Refuses, whole, any edit that would make the PIN longer than 63 characters
// or 63 bytes in the locale's charset, or that the charset cannot hold: a
// paste too long is not taken at all rather than cut.
class PinValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    if (input.isEmpty()) return Acceptable;
    if (input.size() > kPinMaxChars) return Invalid;
    char bytes[WYD_PIN_SIZE];
    int32_t n = Encode(input, bytes);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return n < 0 ? Invalid : Acceptable;
  }
};

}  // namespace

PinDialog::PinDialog(const std::string& origin, int32_t remainingTries, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(Ui("请输入USBKEY口令", "請輸入USBKEY口令", "Please input usbkey pin"));
  status_ = new QLabel(this);
  status_->setAlignment(Qt::AlignCenter);
  status_->setTextFormat(Qt::PlainText);
  origin_ = new QLabel(OriginLine(origin), this);
  origin_->setTextFormat(Qt::PlainText);
  label_ = new QLabel(Ui("USBKEY口令：", "USBKEY口令：", "usbkey pin:"), this);
  field_ = new QLineEdit(this);
  field_->setEchoMode(QLineEdit::Password);
  field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
  field_->setValidator(new PinValidator(field_));
  field_->setContextMenuPolicy(Qt::NoContextMenu);  // no copy of the PIN through the menu
  label_->setBuddy(field_);
  ok_ = new QPushButton(Ui("确定", "確定", "OK"), this);
  cancel_ = new QPushButton(Ui("取消", "取消", "CANCEL"), this);
  ok_->setDefault(true);
  cancel_->setAutoDefault(false);
  // OK waits for a whole PIN and a second after the dialog appears or comes
  // back; keys typed before then (into a page) never reach the field.
  guard_ = new AcceptGuard(this);
  guard_->AddButton(ok_, [this] { return field_->text().size() >= kPinMinChars; });
  guard_->AddField(field_);

  auto* fieldRow = new QHBoxLayout;
  fieldRow->addWidget(label_);
  fieldRow->addWidget(field_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(status_);
  layout->addWidget(origin_);
  layout->addLayout(fieldRow);
  layout->addLayout(buttons);

  if (remainingTries > 0) {
    status_->setText(QString::fromUtf8(wyd_acx_uiText("口令错误，您的剩余尝试次数为",
                                                      "口令錯誤，您的剩餘嘗試次數為",
                                                      "Password err,remaining attempts times is")) +
                     QStringLiteral(" ") + QString::number(remainingTries));
  } else if (remainingTries == 0) {
    status_->setText(Ui("尝试次数已用完，该设备已锁死", "嘗試次數已用完，該設備已鎖死",
                        "Attempts times has been used up,Device locked") +
                     QStringLiteral("!"));
    field_->setEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(field_), static_cast<QWidget*>(label_),
                       static_cast<QWidget*>(ok_), static_cast<QWidget*>(cancel_)})
      w->hide();
  } else {
    status_->hide();
  }

  connect(field_, &QLineEdit::textChanged, this, [this](const QString&) { guard_->Refresh(); });
  connect(ok_, &QPushButton::clicked, this, &PinDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &PinDialog::reject);
  field_->setFocus();
}

PinDialog::~PinDialog() {
  field_->clear();
}

void PinDialog::accept() {
  if (!guard_->armed()) return;
  if (field_->text().isEmpty()) {
    QMessageBox box(QMessageBox::Critical, Ui("错误", "錯誤", "error"),
                    Ui("口令不能为空，请重新输入！", "口令不能為空，請重新輸入！",
                       "Password cannot be empty, please re-enter!"),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    field_->setFocus();
    return;
  }
  QDialog::accept();
}

void PinDialog::done(int result) {
  if (result != Accepted) field_->clear();
  QDialog::done(result);
}

bool PinDialog::TakePin(char pin[WYD_PIN_SIZE]) {
  std::memset(pin, 0, WYD_PIN_SIZE);
  QString text = field_->text();
  field_->clear();
  bool ok = !text.isEmpty() && Encode(text, pin) > 0;
  Wipe(&text);
  if (!ok) OPENSSL_cleanse(pin, WYD_PIN_SIZE);
  return ok;
}
