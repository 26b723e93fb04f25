#include "InboxPages.h"

namespace zarvopr::desktop::testing::pages {

QByteArray pageWith(const QByteArray& members) {
  return R"({"backend":"gh-cli-v6","account":"octocat","repositories":[],"fetchedAt":1,)"
         R"("rows":[{"id":"2ABE008D-154B-46FB-8395-AB200F3AEC23","repository":"o/r","number":1,)"
         R"("title":"t","author":"a","revision":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
         R"("isDraft":false,"isAuthor":false,"requested":true,"buildStatus":"success",)"
         R"("checks":[])" +
         members + "}]}";
}

const QByteArray kManyChecks =
    pageWith(R"(,"checks":[{"name":"a","status":"success"},{"name":"b","status":"failure"},)"
             R"({"name":"c","status":"failure"},{"name":"d","status":"pending"},)"
             R"({"name":"e","status":"somethingNew"}])");

const QByteArray kHostileText =
    pageWith(R"(,"title":"Fix \u202Egnp.exe\u202C <b>now</b>\n\u001b[2Jdone","author":"a\u2066b")");

}  // namespace zarvopr::desktop::testing::pages
