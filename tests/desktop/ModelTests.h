#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

// The desktop's model tests: each file adds its test objects to the list
// that TestMain runs, so that one binary holds them all.
namespace zarvopr::desktop::testing {

using TestFactory = std::function<std::unique_ptr<QObject>()>;
std::vector<TestFactory>& registeredTests();

struct Registration {
  explicit Registration(TestFactory factory) { registeredTests().push_back(std::move(factory)); }
};

// A recorded broker reply from tests/desktop/fixtures.
QByteArray fixture(const QString& name);

}  // namespace zarvopr::desktop::testing

#define ZARVOPR_DESKTOP_TEST(Type)                                   \
  static const ::zarvopr::desktop::testing::Registration Type##Run { \
    [] { return std::unique_ptr<QObject>(new Type); }                \
  }
