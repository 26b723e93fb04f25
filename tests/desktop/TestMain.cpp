#include <QApplication>
#include <QFile>
#include <QTest>

#include "ModelTests.h"

namespace zarvopr::desktop::testing {

std::vector<TestFactory>& registeredTests() {
  static std::vector<TestFactory> tests;
  return tests;
}

QByteArray fixture(const QString& name) {
  QFile file(QStringLiteral(ZARVOPR_DESKTOP_FIXTURES "/") + name);
  if (!file.open(QIODevice::ReadOnly)) qFatal("no fixture %s", qPrintable(name));
  return file.readAll();
}

}  // namespace zarvopr::desktop::testing

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int failed = 0;
  for (const auto& make : zarvopr::desktop::testing::registeredTests()) {
    auto test = make();
    failed += QTest::qExec(test.get(), argc, argv);
  }
  return failed == 0 ? 0 : 1;
}
