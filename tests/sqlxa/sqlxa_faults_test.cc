// The SQL client XA library where a transaction manager's decision could be
// lost or a secret shown: a prepared branch completed from another
// connection, one XID in two databases of a server, read-only branches
// completed after their session ended, an rmid opened again with another open
// string, and connections files and URIs that are not what they should be.
// One test per fault class, a row per case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sqlxa/sqlxa_harness.h"
#include "testlib/text_file.h"
#include "tools/sqlxa/xid_text.h"

namespace zp {
namespace test {
namespace {

char* text(std::string& s) { return &s[0]; }
bool pg(const Database& db) { return db.kind == DbKind::kPostgres; }

// The other database of the same server in the servers' connections file.
const char* neighbour(const Database& db) { return pg(db) ? "bank_a" : "bank_b"; }

std::string openTo(const char* connection, const std::string& name) {
  return "ORACLE_XA+Acc=P//+SqlNet=" + std::string(connection) + "+DB=" + name + "+SesTm=5";
}

// Whether a recovery scan of rmid lists xid (-1: the scan failed).
int listed(int rmid, const XID& xid) {
  XID found[64];
  int count = sqlxa().sw->xa_recover_entry(found, 64, rmid, TMSTARTRSCAN | TMENDRSCAN);
  if (count < 0) return -1;
  for (int i = 0; i < count; ++i) {
    if (sameXid(found[i], xid)) return 1;
  }
  return 0;
}

class SqlXaFaults : public SqlXaTableTest {
 protected:
  void SetUp() override {
    ASSERT_NE(sqlxa().sw, nullptr) << ZP_SQLXA_FILE;
    std::string info = openString(db(), "setup");
    ASSERT_EQ(sw()->xa_open_entry(text(info), kSetupRmid, TMNOFLAGS), XA_OK);
    std::string name = "setup";
    setup_ = sqlxa().svcCtx(text(name));
    execute(db().kind, setup_, "DROP TABLE IF EXISTS " + table());
    ASSERT_EQ(execute(db().kind, setup_, "CREATE TABLE " + table() + " (id INT PRIMARY KEY)"), "");
  }
  std::string table() const { return tableNamed("f_"); }
  std::string rows(int id) {
    return queryValue(db().kind, setup_,
                      "SELECT count(*) FROM " + table() + " WHERE id = " + std::to_string(id));
  }
  // Opens rmid as name, runs xid on it with one row (id) of work (none for
  // id < 0) and prepares it: XA_OK or the first failing call's code.
  int prepareOn(int rmid, const std::string& name, XID* xid, int id,
                const char* connection = nullptr) {
    std::string info = connection == nullptr ? openString(db(), name) : openTo(connection, name);
    int code = sw()->xa_open_entry(text(info), rmid, TMNOFLAGS);
    if (code == XA_OK) code = sw()->xa_start_entry(xid, rmid, TMNOFLAGS);
    std::string handleName = name;
    if (code == XA_OK && id >= 0 &&
        !execute(db().kind, sqlxa().svcCtx(text(handleName)),
                 "INSERT INTO " + table() + " VALUES (" + std::to_string(id) + ")")
             .empty()) {
      code = -1000;
    }
    if (code == XA_OK) code = sw()->xa_end_entry(xid, rmid, TMSUCCESS);
    if (code == XA_OK) code = sw()->xa_prepare_entry(xid, rmid, TMNOFLAGS);
    return code;
  }
  int close(int rmid) {
    std::string empty;
    return sw()->xa_close_entry(text(empty), rmid, TMNOFLAGS);
  }
};

// A branch prepared on one connection is committed or rolled back from
// another while the first stays open, on this thread or another: XA allows
// it, and MariaDB's preparing session keeps the branch (another session's XA
// COMMIT answers "unknown XID" while XA RECOVER lists it). The first
// connection goes on working afterwards.
TEST_P(SqlXaFaults, APreparedBranchIsCompletedFromAnotherConnection) {
  struct Case {
    const char* name;
    bool commit;
    bool otherThread;
  } cases[] = {
      {"commit, preparing connection on this thread", true, false},
      {"rollback, preparing connection on this thread", false, false},
      {"commit, preparing connection on another thread", true, true},
      {"rollback, preparing connection on another thread", false, true},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    SCOPED_TRACE(c.name);
    Session other;
    auto onPreparer = [&](std::function<int()> task) {
      return c.otherThread ? other.run(task) : task();
    };
    XID xid = makeXid(0x5a46, "across-" + std::to_string(id), "b");
    ASSERT_EQ(onPreparer([&] { return prepareOn(11, "p11", &xid, id); }), XA_OK);
    std::string info = openString(db(), "c12");
    ASSERT_EQ(sw()->xa_open_entry(text(info), 12, TMNOFLAGS), XA_OK);
    int code = c.commit ? sw()->xa_commit_entry(&xid, 12, TMNOFLAGS)
                        : sw()->xa_rollback_entry(&xid, 12, TMNOFLAGS);
    EXPECT_EQ(code, XA_OK);
    EXPECT_EQ(listed(12, xid), 0) << "the branch is still prepared";
    EXPECT_EQ(rows(id), c.commit ? "1" : "0");
    // The preparing connection takes a new branch as if nothing happened.
    XID next = makeXid(0x5a46, "after-" + std::to_string(id), "b");
    EXPECT_EQ(onPreparer([&] {
                int result = sw()->xa_start_entry(&next, 11, TMNOFLAGS);
                if (result == XA_OK) result = sw()->xa_end_entry(&next, 11, TMSUCCESS);
                return result == XA_OK ? sw()->xa_commit_entry(&next, 11, TMONEPHASE) : result;
              }),
              XA_OK);
    EXPECT_EQ(onPreparer([&] { return close(11); }), XA_OK);
    EXPECT_EQ(close(12), XA_OK);
  }
}

// The same, many times over, counted, with the preparing connection open or
// closed just before: MariaDB answers a commit that comes while it is still
// letting the holding session go with "unknown XID", or with OK while it
// leaves the branch's work behind (about one in 150 when nothing waits), so
// every release and every close must wait until the session is gone.
TEST_P(SqlXaFaults, EveryBranchCompletedFromAnotherConnectionKeepsItsWork) {
  const int kRounds = 300;
  struct Case {
    const char* name;
    bool closeFirst;
  } cases[] = {{"preparing connection open", false}, {"preparing connection closed", true}};
  std::string info = openString(db(), "c12");
  ASSERT_EQ(sw()->xa_open_entry(text(info), 12, TMNOFLAGS), XA_OK);
  int id = 0;
  for (const Case& c : cases) {
    if (c.closeFirst && pg(db())) continue;  // PostgreSQL's sessions hold no branch
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
      XID xid = makeXid(0x5a46, "many-" + std::to_string(++id), "");
      int code = prepareOn(11, "p11", &xid, id);
      if (code == XA_OK && c.closeFirst) code = close(11);
      if (code == XA_OK) code = sw()->xa_commit_entry(&xid, 12, TMNOFLAGS);
      if (code != XA_OK) ++failed;
    }
    EXPECT_EQ(failed, 0) << c.name;
    EXPECT_EQ(queryValue(db().kind, setup_, "SELECT count(*) FROM " + table()),
              std::to_string(id - failed))
        << c.name << ": commits answered OK without their work";
  }
  EXPECT_EQ(close(11), XA_OK);
  EXPECT_EQ(close(12), XA_OK);
}

// A MariaDB session that is none of this library's holds a prepared branch:
// the branch cannot be completed while it lives, and a call that cannot
// complete it says so in a way that keeps it (XA_RETRY from a commit,
// XAER_RMFAIL from a rollback), never XAER_NOTA; once the session ends, the
// branch is completed.
TEST_P(SqlXaFaults, ABranchHeldByAnotherSessionIsNeverUnknown) {
  if (pg(db())) GTEST_SKIP() << "a PostgreSQL session keeps no prepared transaction";
  struct Case {
    const char* name;
    bool commit;
    int whileHeld;
  } cases[] = {
      {"commit", true, XA_RETRY},
      {"rollback", false, XAER_RMFAIL},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    SCOPED_TRACE(c.name);
    // SQL of its own on a handle of the library's: the library knows nothing
    // of this branch.
    std::string info = openString(db(), "raw");
    ASSERT_EQ(sw()->xa_open_entry(text(info), 13, TMNOFLAGS), XA_OK);
    std::string rawName = "raw";
    void* raw = sqlxa().svcCtx(text(rawName));
    XID xid = makeXid(0x5a46, "held-" + std::to_string(id), "");
    std::string literal = sqlxa::xid_to_mariadb(xid);
    for (std::string statement :
         {"XA START " + literal, "INSERT INTO " + table() + " VALUES (" + std::to_string(id) + ")",
          "XA END " + literal, "XA PREPARE " + literal}) {
      ASSERT_EQ(execute(db().kind, raw, statement), "") << statement;
    }
    info = openString(db(), "c12");
    ASSERT_EQ(sw()->xa_open_entry(text(info), 12, TMNOFLAGS), XA_OK);
    auto complete = [&] {
      return c.commit ? sw()->xa_commit_entry(&xid, 12, TMNOFLAGS)
                      : sw()->xa_rollback_entry(&xid, 12, TMNOFLAGS);
    };
    EXPECT_EQ(complete(), c.whileHeld);
    EXPECT_EQ(listed(12, xid), 1);
    // The session ends. A completion while the server is still letting it go
    // may answer OK and leave the branch's work behind (seen with MariaDB
    // 10.11), so this waits, boundedly, until the server lists it no more.
    std::string session = sessionId(db().kind, raw);
    EXPECT_EQ(close(13), XA_OK);
    std::string c12 = "c12";
    void* mine = sqlxa().svcCtx(text(c12));
    for (int i = 0; i < 5000 && queryValue(db().kind, mine,
                                           "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                           "WHERE ID = " +
                                               session) != "0";
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(complete(), XA_OK);
    EXPECT_EQ(listed(12, xid), 0);
    EXPECT_EQ(rows(id), c.commit ? "1" : "0");
    EXPECT_EQ(close(12), XA_OK);
  }
}

// One XID in two databases of one server. PostgreSQL's gids are server-wide,
// so the gid names the database and both branches prepare; each database's
// recovery lists its own once; a gid of the earlier form (without the
// database) is still found and completed. MariaDB's XIDs are server-wide and
// cannot be changed: the second start answers XAER_DUPID.
TEST_P(SqlXaFaults, OneXidInTwoDatabasesOfOneServer) {
  XID xid = makeXid(0x5a46, "twice", "b");
  ASSERT_EQ(prepareOn(21, "first", &xid, 1), XA_OK);
  std::string info = openTo(neighbour(db()), "second");
  ASSERT_EQ(sw()->xa_open_entry(text(info), 22, TMNOFLAGS), XA_OK);
  // In order; MariaDB's XA RECOVER lists the whole server's branches.
  struct Case {
    const char* name;
    int pg;
    int my;
    std::function<int()> call;
  } cases[] = {
      {"second start", XA_OK, XAER_DUPID,
       [&] { return sw()->xa_start_entry(&xid, 22, TMNOFLAGS); }},
      {"second work (a transaction id, nothing to write in the other database)", 0, 0,
       [&] {
         std::string name = "second";
         return pg(db()) ? static_cast<int>(!execute(db().kind, sqlxa().svcCtx(text(name)),
                                                     "SELECT pg_current_xact_id()")
                                                 .empty())
                         : 0;
       }},
      {"second end", XA_OK, XAER_NOTA, [&] { return sw()->xa_end_entry(&xid, 22, TMSUCCESS); }},
      {"second prepare", XA_OK, XAER_PROTO,
       [&] { return sw()->xa_prepare_entry(&xid, 22, TMNOFLAGS); }},
      {"listed in the first database", 1, 1, [&] { return listed(21, xid); }},
      {"listed in the second", 1, 1, [&] { return listed(22, xid); }},
      {"commit in the first", XA_OK, XA_OK,
       [&] { return sw()->xa_commit_entry(&xid, 21, TMNOFLAGS); }},
      {"commit in the second", XA_OK, XAER_NOTA,
       [&] { return sw()->xa_commit_entry(&xid, 22, TMNOFLAGS); }},
  };
  for (Case& c : cases) EXPECT_EQ(c.call(), pg(db()) ? c.pg : c.my) << c.name;
  EXPECT_EQ(rows(1), "1");
  if (pg(db())) {
    XID old = makeXid(0x5a46, "old-form", "");
    ASSERT_EQ(execute(db().kind, setup_, "BEGIN"), "");
    ASSERT_EQ(execute(db().kind, setup_, "INSERT INTO " + table() + " VALUES (2)"), "");
    ASSERT_EQ(
        execute(db().kind, setup_, "PREPARE TRANSACTION '" + sqlxa::xid_to_old_gid(old) + "'"), "");
    EXPECT_EQ(listed(21, old), 1) << "a gid of the earlier form";
    EXPECT_EQ(sw()->xa_commit_entry(&old, 21, TMNOFLAGS), XA_OK) << "a gid of the earlier form";
    EXPECT_EQ(rows(2), "1");
  }
  EXPECT_EQ(close(21), XA_OK);
  EXPECT_EQ(close(22), XA_OK);
}

// A branch that did no work. PostgreSQL tells (no transaction id was
// assigned): prepare commits it and answers XA_RDONLY, and nothing stays in
// doubt. MariaDB does not tell: prepare answers XA_OK, and when the session
// ends the server rolls the empty work back and answers a later commit or
// rollback with XA_RBROLLBACK, which no two-phase commit may answer;
// committed or rolled back, nothing changed, so both are done.
TEST_P(SqlXaFaults, ABranchThatDidNoWork) {
  struct Case {
    const char* name;
    bool commit;
    int prepared;   // PostgreSQL's prepare; MariaDB's is XA_OK
    int completed;  // from another connection after the first closed
  } cases[] = {
      {"commit", true, XA_RDONLY, pg(db()) ? XAER_NOTA : XA_OK},
      {"rollback", false, XA_RDONLY, pg(db()) ? XAER_NOTA : XA_OK},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XID xid = makeXid(0x5a46, "read-only-" + std::to_string(++n), "b");
    EXPECT_EQ(prepareOn(31, "ro", &xid, -1), pg(db()) ? c.prepared : XA_OK);
    EXPECT_EQ(close(31), XA_OK);
    std::string info = openString(db(), "c32");
    ASSERT_EQ(sw()->xa_open_entry(text(info), 32, TMNOFLAGS), XA_OK);
    EXPECT_EQ(c.commit ? sw()->xa_commit_entry(&xid, 32, TMNOFLAGS)
                       : sw()->xa_rollback_entry(&xid, 32, TMNOFLAGS),
              c.completed);
    EXPECT_EQ(listed(32, xid), 0);
    EXPECT_EQ(close(32), XA_OK);
  }
  // A branch that wrote is prepared as ever.
  XID wrote = makeXid(0x5a46, "wrote", "b");
  EXPECT_EQ(prepareOn(31, "ro", &wrote, 7), XA_OK);
  EXPECT_EQ(sw()->xa_commit_entry(&wrote, 31, TMNOFLAGS), XA_OK);
  EXPECT_EQ(rows(7), "1");
  EXPECT_EQ(close(31), XA_OK);
}

// xa_open of an rmid already open on this thread: the same open string is
// XA_OK; another one would silently keep the first connection, so it is
// refused.
TEST_P(SqlXaFaults, AnOpenRmidIsNotOpenedAgainWithAnotherOpenString) {
  std::string first = openString(db(), "same");
  struct Case {
    const char* name;
    std::string info;
    int code;
  } cases[] = {
      {"the same open string", first, XA_OK},
      {"keywords in other letter cases",
       "oracle_xa+acc=p//+sqlnet=" + std::string(db().connection) + "+db=same+sestm=5", XA_OK},
      {"another +SqlNet", openTo(neighbour(db()), "same"), XAER_INVAL},
      {"another +DB", openString(db(), "other"), XAER_INVAL},
      {"another +SesTm", openString(db(), "same", 7), XAER_INVAL},
      {"another +Acc",
       "ORACLE_XA+Acc=P/zpsqlxa/zpsqlxa+SqlNet=" + std::string(db().connection) +
           "+DB=same+SesTm=5",
       XAER_INVAL},
  };
  ASSERT_EQ(sw()->xa_open_entry(text(first), 41, TMNOFLAGS), XA_OK);
  for (Case& c : cases)
    EXPECT_EQ(sw()->xa_open_entry(text(c.info), 41, TMNOFLAGS), c.code) << c.name;
  std::string name = "same";
  EXPECT_NE(sqlxa().svcCtx(text(name)), nullptr) << "the first connection stays";
  EXPECT_EQ(close(41), XA_OK);
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, SqlXaFaults, testing::Values(&kPostgres, &kMariaDb),
                         [](const testing::TestParamInfo<const Database*>& info) {
                           return std::string(info.param->label);
                         });

// xa_open in a child process (so that a hang or a memory exhaustion is one
// row's failure), with ZPSQLXA_CONNECTIONS set to connections: its code and
// what it wrote to standard error. finished is false when it did not end
// within the bound.
struct ChildOpen {
  bool finished = false;
  int code = 0;
  std::string errors;
};

ChildOpen openInChild(const std::string& info, const std::string& connections) {
  ChildOpen outcome;
  char errorsPath[] = "/tmp/sqlxa_faults_XXXXXX";
  int errors = mkstemp(errorsPath);
  if (errors < 0) return outcome;
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(errors, 2);
    setenv("ZPSQLXA_CONNECTIONS", connections.c_str(), 1);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A reader without bound ends here, not in the machine's memory. (The
    // sanitizers reserve more address space than this.)
    struct rlimit memory = {512UL << 20, 512UL << 20};
    setrlimit(RLIMIT_AS, &memory);
#endif
    alarm(20);
    std::string copy = info;
    int code = sqlxa().sw->xa_open_entry(&copy[0], 1, TMNOFLAGS);
    std::fflush(stderr);
    _exit(code + 100);
  }
  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pid_t done = 0;
  while (child > 0 && (done = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (child > 0 && done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  outcome.finished = done == child && WIFEXITED(status);
  if (outcome.finished) outcome.code = WEXITSTATUS(status) - 100;
  outcome.errors = readAll(errorsPath);
  ::close(errors);
  unlink(errorsPath);
  return outcome;
}

// The servers' connections file, for the rows that name a good connection.
std::string serversConnections() {
  const char* path = std::getenv("ZPSQLXA_CONNECTIONS");
  return path == nullptr ? "" : path;
}

// A scratch folder of this test's own, removed with its files at the end.
struct Scratch {
  std::string dir;
  Scratch() {
    char path[] = "/tmp/sqlxa_files_XXXXXX";
    dir = mkdtemp(path) == nullptr ? "" : path;
  }
  ~Scratch() {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string file(const std::string& name, const std::string& content) {
    std::ofstream(dir + "/" + name) << content;
    return dir + "/" + name;
  }
};

// ZPSQLXA_CONNECTIONS names something to read: only a regular file of a
// bounded size is read (a FIFO would wait for a writer for ever, /dev/zero
// would be read until memory runs out).
TEST(SqlXaFiles, OnlyABoundedRegularFileIsReadAsTheConnectionsFile) {
  ASSERT_NE(sqlxa().sw, nullptr);
  Scratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  std::string fifo = scratch.dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string good =
      "test_pg = " + std::string("postgresql://zpsqlxa:zpsqlxa@/test_pg?host=/nowhere") + "\n";
  struct Case {
    const char* name;
    std::string path;
    int code;
  } cases[] = {
      {"a FIFO", fifo, XAER_INVAL},
      {"/dev/zero", "/dev/zero", XAER_INVAL},
      {"a directory", scratch.dir, XAER_INVAL},
      {"a file past the size limit",
       scratch.file("large", good + "# " + std::string(2 << 20, 'x') + "\n"), XAER_INVAL},
      {"the servers' file", serversConnections(), XA_OK},
  };
  for (const Case& c : cases) {
    ChildOpen open = openInChild(openString(kPostgres, "files"), c.path);
    EXPECT_TRUE(open.finished) << c.name << ": xa_open did not end";
    EXPECT_EQ(open.code, c.code) << c.name << ": " << open.errors;
  }
}

// No message shows what may be a password of a URI or of +Acc, however
// malformed the URI or the open string. Each row's password is SECRETPW.
TEST(SqlXaFiles, NoMessageShowsAPassword) {
  ASSERT_NE(sqlxa().sw, nullptr);
  Scratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  const std::string good = serversConnections();
  struct Case {
    const char* name;
    std::string uri;   // the connection "c", unless empty
    std::string info;  // the open string
    int code;
  } cases[] = {
      {"PostgreSQL URI, broken %-escape in the password",
       "postgresql://zpsqlxa:SECRETPW%zz@/test_pg?host=/nowhere", "ORACLE_XA+SqlNet=c", XAER_INVAL},
      {"PostgreSQL URI without '@'", "postgresql://zpsqlxa:SECRETPW/test_pg", "ORACLE_XA+SqlNet=c",
       XAER_RMERR},
      {"MariaDB URI without '@'", "mariadb://zpsqlxa:SECRETPW/test_my", "ORACLE_XA+SqlNet=c",
       XAER_INVAL},
      {"MariaDB URI, broken %-escape in the password",
       "mariadb://zpsqlxa:SECRETPW%zz@localhost/test_my", "ORACLE_XA+SqlNet=c", XAER_INVAL},
      {"+Acc without '='", "", "ORACLE_XA+Acc P/zpsqlxa/SECRETPW+SqlNet=test_pg", XAER_INVAL},
      {"+Acc password with '+'", "", "ORACLE_XA+Acc=P/zpsqlxa/SECRET+PWPW=1+SqlNet=test_pg",
       XAER_INVAL},
      {"+Acc wrong password", "", "ORACLE_XA+Acc=P/zpsqlxa/SECRETPW+SqlNet=test_my", XAER_RMERR},
  };
  int row = 0;
  for (const Case& c : cases) {
    std::string connections = good;
    if (!c.uri.empty()) {
      connections = scratch.file("c" + std::to_string(++row), "c = " + c.uri + "\n");
    }
    ChildOpen open = openInChild(c.info, connections);
    EXPECT_TRUE(open.finished) << c.name;
    EXPECT_EQ(open.code, c.code) << c.name << ": " << open.errors;
    EXPECT_FALSE(open.errors.empty()) << c.name << ": no message";
    for (const char* part : {"SECR", "ECRE", "CRET", "RETP", "ETPW", "PWPW"}) {
      EXPECT_EQ(open.errors.find(part), std::string::npos) << c.name << ": " << open.errors;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace zp
