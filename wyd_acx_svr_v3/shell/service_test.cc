// The shell against a real peer: the request service on its thread under the
// Qt UI, a page's requests over real loopback sockets, the software SKF token
// behind it, the dialogs driven offscreen with QTest and the signatures
// checked with OpenSSL.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/engine_fixture.h"
#include "tests/support/service_program.h"
#include "tests/support/xutil_fixtures.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx_svr_v3/http/plain_transport.h"
#include "wyd_acx_svr_v3/lifecycle.h"
#include "wyd_acx_svr_v3/shell/chooser_dialog.h"
#include "wyd_acx_svr_v3/shell/pin_dialog.h"
#include "wyd_acx_svr_v3/shell/prompt_frame.h"
#include "wyd_acx_svr_v3/shell/qt_ui.h"
#include "wyd_acx_svr_v3/shell/shell_session.h"
#include "wyd_acx_svr_v3/shell/test_page.h"

namespace {

using shelltest::FreePort;
using shelltest::FromUrlSafe;
using shelltest::UrlSafe;
using wydtest::ReplyField;
using wydtest::TestCert;

constexpr char kOrigin[] = "https://shop.example";
constexpr char kPin[] = "24681357";

// Runs act on the open dialog of type T; the dialog runs its own event loop
// inside the hand-over, so the test acts from a timer that runs there.
template <typename T>
void WhenOpen(QObject* context, std::function<void(T*)> act) {
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [timer, act] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(dialog);
    }
  });
  timer->start(10);
}

// Processes GUI events until done() holds (60 s at most).
bool Await(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class ShellServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    home_.RegisterSkf();
  }
  void TearDown() override {
    session_.Quit();
    EXPECT_TRUE(Await([this] { return !session_.running(); }));
    ServiceCleanup();
  }

  void Start() {
    ServiceOptions options;
    options.port = FreePort();
    options.fallbackPort = FreePort();
    options.listening = [this](uint16_t port) { port_ = port; };
    session_.Start(&transport_, options);
    ASSERT_TRUE(Await([this] { return port_.load() != 0; }));
  }

  // Posts body from another thread, as a page does, while the GUI thread
  // runs the dialogs; returns the reply.
  std::string Request(const std::string& body) {
    std::atomic<bool> done = false;
    std::string reply;
    std::thread page([&] {
      reply = shelltest::Post(port_, body, kOrigin);
      done = true;
    });
    EXPECT_TRUE(Await([&] { return done.load(); }));
    page.join();
    return reply;
  }

  wydtest::EngineHome home_{SKF_SOFT_LIB, SKF_SOFT_TOOL};
  QtUi ui_;
  ShellSession session_{&ui_};
  PlainTransport transport_;
  std::atomic<uint16_t> port_ = 0;
  QObject context_;
};

// The page's Origin in the PIN dialog; a wrong PIN brings it back with the
// tries the token reports; the right one, typed and Enter, signs.
TEST_F(ShellServiceTest, PinDialogSignsAndCountsTries) {
  TestCert cert = wydtest::SigningCert(wydtest::KeyKind::kRsa2048, "PIN Signer");
  home_.AddSkfCert(cert, "c1", kPin, 6);
  Start();
  ASSERT_EQ(ReplyField(Request("method=Xii_SetSignHash&algType=SHA256&"), "err"), "0");

  std::vector<QString> origins, statuses;
  WhenOpen<PinDialog>(&context_, [&](PinDialog* first) {
    origins.push_back(first->origin()->text());
    statuses.push_back(first->status()->isVisible() ? first->status()->text() : "<hidden>");
    QTest::keyClicks(first->field(), "13572468");
    QTest::keyClick(first->field(), Qt::Key_Return);
    WhenOpen<PinDialog>(&context_, [&](PinDialog* again) {
      origins.push_back(again->origin()->text());
      statuses.push_back(again->status()->text());
      QTest::keyClicks(again->field(), kPin);
      QTest::keyClick(again->field(), Qt::Key_Return);
    });
  });
  std::string reply = Request("method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&");
  ASSERT_EQ(ReplyField(reply, "err"), "0") << reply;
  EXPECT_TRUE(wydtest::RsaVerifyData(cert.key.get(), EVP_sha256(), {'a', 'b', 'c'},
                                     FromUrlSafe(ReplyField(reply, "signData"))));
  ASSERT_EQ(origins.size(), 2u);
  EXPECT_EQ(origins[0], QString("Requested by: https://shop.example"));
  EXPECT_EQ(origins[1], origins[0]);
  EXPECT_EQ(statuses[0], QString("<hidden>"));
  EXPECT_EQ(statuses[1], QString("Password err,remaining attempts times is 5"));
}

// Two certificates: the chooser comes first, with the origin, and the row
// taken is the certificate that signs.
TEST_F(ShellServiceTest, TwoCertificatesBringTheChooser) {
  TestCert first = wydtest::SigningCert(wydtest::KeyKind::kRsa2048, "First Signer");
  TestCert second = wydtest::SigningCert(wydtest::KeyKind::kRsa2048, "第二 Signer");
  home_.AddSkfCert(first, "c1", "123456", 6);
  home_.AddSkfCert(second, "c2", "123456", 6);
  Start();
  ASSERT_EQ(ReplyField(Request("method=Xii_SetSignHash&algType=SHA256&"), "err"), "0");

  int rows = 0;
  QString origin;
  QStringList subjects;
  WhenOpen<ChooserDialog>(&context_, [&](ChooserDialog* chooser) {
    rows = chooser->list()->topLevelItemCount();
    origin = chooser->origin()->text();
    for (int i = 0; i < rows; ++i) subjects << chooser->list()->topLevelItem(i)->text(0);
    int row = subjects.indexOf(QRegularExpression(QString::fromUtf8(".*第二.*")));
    chooser->list()->setCurrentItem(chooser->list()->topLevelItem(row < 0 ? 0 : row));
    QTest::keyClick(chooser->list(), Qt::Key_Return);
    WhenOpen<PinDialog>(&context_, [](PinDialog* pin) {
      QTest::keyClicks(pin->field(), "123456");
      QTest::keyClick(pin->field(), Qt::Key_Return);
    });
  });
  std::string reply = Request("method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&");
  ASSERT_EQ(ReplyField(reply, "err"), "0") << reply;
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(origin, QString("Requested by: https://shop.example"));
  EXPECT_TRUE(wydtest::RsaVerifyData(second.key.get(), EVP_sha256(), {'a', 'b', 'c'},
                                     FromUrlSafe(ReplyField(reply, "signData"))))
      << subjects.join("; ").toStdString();
}

// A signing with the log on: the PIN is in neither the log nor stdout nor
// stderr.
TEST_F(ShellServiceTest, PinNeverLogged) {
  TestCert cert = wydtest::SigningCert(wydtest::KeyKind::kSm2, "Log Signer");
  home_.AddSkfCert(cert, "c1", kPin, 6);
  wydtest::TempDir out;
  fflush(stdout);
  fflush(stderr);
  int savedOut = ::dup(1), savedErr = ::dup(2);
  int outFd = ::open(out.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int errFd = ::open(out.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(outFd, 1);
  ::dup2(errFd, 2);
  Start();
  std::string logOn =
      Request("method=Xii_SetLog&filePath=" + UrlSafe("pin.log") + "&fileSize=1024&");
  WhenOpen<PinDialog>(&context_, [this](PinDialog* first) {
    QTest::keyClicks(first->field(), "99999999");  // wrong first: the retry path logs too
    QTest::keyClick(first->field(), Qt::Key_Return);
    WhenOpen<PinDialog>(&context_, [](PinDialog* again) {
      QTest::keyClicks(again->field(), kPin);
      QTest::keyClick(again->field(), Qt::Key_Return);
    });
  });
  std::string reply =
      Request("method=Xii_P7_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&isDetached=0&");
  fflush(stdout);
  fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  ::close(outFd);
  ::close(errFd);
  ASSERT_EQ(ReplyField(logOn, "err"), "0") << logOn;
  ASSERT_EQ(ReplyField(reply, "err"), "0") << reply;
  std::string log = wydtest::ReadFile(home_.home() + "/log/pin.log");
  EXPECT_NE(log.find("Sign"), std::string::npos) << "the log was written";
  for (const std::string& text :
       {log, wydtest::ReadFile(out.File("stdout")), wydtest::ReadFile(out.File("stderr"))}) {
    EXPECT_EQ(text.find(kPin), std::string::npos) << text;
  }
}

// Quit while the PIN dialog is open: the dialog is cancelled, the request
// ends with the cancel code and the service thread ends.
TEST_F(ShellServiceTest, QuitWithThePinDialogOpen) {
  TestCert cert = wydtest::SigningCert(wydtest::KeyKind::kRsa2048, "Quit Signer");
  home_.AddSkfCert(cert, "c1", kPin, 6);
  Start();
  QSignalSpy finished(&session_, &ShellSession::finished);
  WhenOpen<PinDialog>(&context_, [this](PinDialog* pin) {
    QTest::keyClicks(pin->field(), "1234");
    session_.Quit();
  });
  std::string reply = Request("method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&");
  EXPECT_EQ(ReplyField(reply, "err"), std::to_string(WYD_ERR_CANCELLED)) << reply;
  EXPECT_TRUE(Await([&] { return finished.count() == 1; }));
  EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  SetAcceptDelayForTests(0);  // these tests answer prompts at once
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
