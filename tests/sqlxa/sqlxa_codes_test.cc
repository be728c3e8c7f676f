// The SQL client XA library's result codes against the real servers, row by
// row on both databases: each row sets up a situation through xaosw and SQL
// on the native handles, makes one XA call and checks its code. Every row
// starts from closed connections and leaves no prepared branch behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sqlxa/sqlxa_harness.h"

namespace zp {
namespace test {
namespace {

// A row that does not apply to one of the databases.
const int kNotApplicable = 1000;

// The situation of one row on one database: rmids 1 and 2 of this thread,
// named r1 and r2, and XIDs unique to the row.
class Row {
 public:
  Row(const Database& database, int number) : db_(database), number_(number) {}
  ~Row() { cleanUp(); }

  const Database& db() const { return db_; }
  bool pg() const { return db_.kind == DbKind::kPostgres; }
  xa_switch_t* sw() const { return sqlxa().sw; }

  int open(int rmid, int seconds = 5) {
    std::string info = openString(db_, "r" + std::to_string(rmid), seconds);
    return sw()->xa_open_entry(&info[0], rmid, TMNOFLAGS);
  }
  int openWith(const std::string& text, int rmid) {
    std::string info = text;
    return sw()->xa_open_entry(&info[0], rmid, TMNOFLAGS);
  }
  XID* xid(int which) {
    std::string gtrid =
        "row" + std::to_string(number_) + "-" + db_.label + "-" + std::to_string(which);
    xids_.push_back(std::make_unique<XID>(makeXid(0x5a58, gtrid, "b")));
    return xids_.back().get();
  }
  void* handle(int rmid) {
    std::string name = "r" + std::to_string(rmid);
    return sqlxa().svcCtx(&name[0]);
  }
  std::string sql(int rmid, const std::string& text) {
    return execute(db_.kind, handle(rmid), text);
  }

  int start(XID* x, int rmid = 1, long flags = TMNOFLAGS) {
    return sw()->xa_start_entry(x, rmid, flags);
  }
  int end(XID* x, int rmid = 1, long flags = TMSUCCESS) {
    return sw()->xa_end_entry(x, rmid, flags);
  }
  int prepare(XID* x, int rmid = 1) { return sw()->xa_prepare_entry(x, rmid, TMNOFLAGS); }
  int commit(XID* x, int rmid = 1, long flags = TMNOFLAGS) {
    return sw()->xa_commit_entry(x, rmid, flags);
  }
  int rollback(XID* x, int rmid = 1) { return sw()->xa_rollback_entry(x, rmid, TMNOFLAGS); }

  // Opens rmid 1, starts x on it with one row of work, ends it.
  void idleBranch(XID* x, int key) {
    EXPECT_EQ(open(1), XA_OK);
    EXPECT_EQ(start(x), XA_OK);
    EXPECT_EQ(sql(1, "INSERT INTO t VALUES (" + std::to_string(key) + ", 0)"), "");
    EXPECT_EQ(end(x), XA_OK);
  }
  void preparedBranch(XID* x, int key) {
    idleBranch(x, key);
    EXPECT_EQ(prepare(x), XA_OK);
  }
  int key(int which) const { return number_ * 10 + which; }

 private:
  // Closes this row's rmids and rolls back every prepared branch.
  void cleanUp() {
    for (int rmid : {1, 2}) {
      // A branch still associated keeps its connection open: end it first.
      for (auto& x : xids_) {
        if (end(x.get(), rmid, TMFAIL) == XA_OK) rollback(x.get(), rmid);
      }
      sw()->xa_close_entry(const_cast<char*>(""), rmid, TMNOFLAGS);
    }
    if (open(9) != XA_OK) return;
    XID found[32];
    int count = sw()->xa_recover_entry(found, 32, 9, TMSTARTRSCAN | TMENDRSCAN);
    for (int i = 0; i < count; ++i) sw()->xa_rollback_entry(&found[i], 9, TMNOFLAGS);
    sw()->xa_close_entry(const_cast<char*>(""), 9, TMNOFLAGS);
  }

  const Database& db_;
  int number_;
  std::vector<std::unique_ptr<XID>> xids_;
};

struct CodeRow {
  const char* name;
  int pg;  // the code on PostgreSQL
  int my;  // the code on MariaDB
  std::function<int(Row&)> call;
};

// Two branches that deadlock. PostgreSQL: both insert the same two keys of a
// deferred unique constraint, so that each PREPARE waits for the other.
// MariaDB: each updates a row and then the other's row. Returns the code of
// the branch that was not XA_OK (the victim), or -1000 when both or neither were.
int deadlock(Row& r) {
  XID* x1 = r.xid(1);
  XID* x2 = r.xid(2);
  Session other;
  std::string k = std::to_string(r.key(1));
  std::string k2 = std::to_string(r.key(2));
  EXPECT_EQ(r.open(1), XA_OK);
  EXPECT_EQ(r.start(x1), XA_OK);
  EXPECT_EQ(other.run([&] { return r.open(2); }), XA_OK);
  EXPECT_EQ(other.run([&] { return r.start(x2, 2); }), XA_OK);
  int first = 0;
  int second = 0;
  if (r.pg()) {
    // Each inserts a key the other holds, so each has a check left for PREPARE.
    EXPECT_EQ(r.sql(1, "INSERT INTO d VALUES (" + k + ")"), "");
    EXPECT_EQ(
        other.run([&] { return r.sql(2, "INSERT INTO d VALUES (" + k2 + ")").empty() ? 0 : 1; }),
        0);
    EXPECT_EQ(r.sql(1, "INSERT INTO d VALUES (" + k2 + ")"), "");
    EXPECT_EQ(
        other.run([&] { return r.sql(2, "INSERT INTO d VALUES (" + k + ")").empty() ? 0 : 1; }), 0);
    EXPECT_EQ(r.end(x1), XA_OK);
    EXPECT_EQ(other.run([&] { return r.end(x2, 2); }), XA_OK);
    std::future<int> waiting = other.post([&] { return r.prepare(x2, 2); });
    first = r.prepare(x1);
    second = await(waiting);
  } else {
    EXPECT_EQ(r.sql(1, "INSERT INTO t VALUES (" + k + ", 0)"), "");
    EXPECT_EQ(
        other.run([&] { return r.sql(2, "INSERT INTO t VALUES (" + k2 + ", 0)").empty() ? 0 : 1; }),
        0);
    std::future<int> waiting = other.post([&] {
      r.sql(2, "UPDATE t SET v = 1 WHERE id = " + k);
      int code = r.end(x2, 2);
      return code == XA_OK ? r.prepare(x2, 2) : code;
    });
    r.sql(1, "UPDATE t SET v = 1 WHERE id = " + k2);
    first = r.end(x1);
    if (first == XA_OK) first = r.prepare(x1);
    second = await(waiting);
  }
  other.run([&] { return r.sw()->xa_close_entry(const_cast<char*>(""), 2, TMNOFLAGS); });
  if (first == XA_OK && second != XA_OK) return second;
  if (second == XA_OK && first != XA_OK) return first;
  return -1000;
}

const std::vector<CodeRow>& codeRows() {
  static const std::vector<CodeRow> rows = {
      // xa_open and xa_close.
      {"open without ORACLE_XA", XAER_INVAL, XAER_INVAL,
       [](Row& r) { return r.openWith("+SqlNet=" + std::string(r.db().connection), 1); }},
      {"open an unknown connection name", XAER_INVAL, XAER_INVAL,
       [](Row& r) { return r.openWith("ORACLE_XA+SqlNet=no_such_name", 1); }},
      {"open a connection whose URI is bad", XAER_INVAL, XAER_INVAL,
       [](Row& r) {
         return r.openWith(r.pg() ? "ORACLE_XA+SqlNet=bad_pg" : "ORACLE_XA+SqlNet=bad_my", 1);
       }},
      {"open with a +SesTm that is no number", XAER_INVAL, XAER_INVAL,
       [](Row& r) {
         return r.openWith("ORACLE_XA+SqlNet=" + std::string(r.db().connection) + "+SesTm=ten", 1);
       }},
      {"open with a wrong password in +Acc", XAER_RMERR, XAER_RMERR,
       [](Row& r) {
         return r.openWith("ORACLE_XA+Acc=P/zpsqlxa/wrong+SqlNet=" + std::string(r.db().connection),
                           1);
       }},
      {"open a server that is not running", XAER_RMERR, XAER_RMERR,
       [](Row& r) {
         return r.openWith(r.pg() ? "ORACLE_XA+SqlNet=nowhere_pg" : "ORACLE_XA+SqlNet=nowhere_my",
                           1);
       }},
      {"open with the right password in +Acc", XA_OK, XA_OK,
       [](Row& r) {
         return r.openWith(
             "ORACLE_XA+Acc=P/zpsqlxa/zpsqlxa+SqlNet=" + std::string(r.db().connection), 1);
       }},
      {"open an rmid this thread has open", XA_OK, XA_OK,
       [](Row& r) {
         r.open(1);
         return r.open(1);
       }},
      {"close an rmid never opened", XA_OK, XA_OK,
       [](Row& r) { return r.sw()->xa_close_entry(const_cast<char*>(""), 1, TMNOFLAGS); }},
      {"close while a branch is active", XAER_PROTO, XAER_PROTO,
       [](Row& r) {
         r.open(1);
         r.start(r.xid(1));
         return r.sw()->xa_close_entry(const_cast<char*>(""), 1, TMNOFLAGS);
       }},
      // xa_start.
      {"start a new branch", XA_OK, XA_OK,
       [](Row& r) {
         r.open(1);
         return r.start(r.xid(1));
       }},
      {"start on an rmid this thread did not open", XAER_PROTO, XAER_PROTO,
       [](Row& r) { return r.start(r.xid(1)); }},
      {"start the connection's own branch again", XAER_DUPID, XAER_DUPID,
       [](Row& r) {
         XID* x = r.xid(1);
         r.idleBranch(x, r.key(1));
         return r.start(x);
       }},
      {"start a branch that is prepared", XAER_DUPID, XAER_DUPID,
       [](Row& r) {
         XID* x = r.xid(1);
         r.preparedBranch(x, r.key(1));
         return r.start(x);
       }},
      {"start while another branch is active", XAER_PROTO, XAER_PROTO,
       [](Row& r) {
         r.open(1);
         r.start(r.xid(1));
         return r.start(r.xid(2));
       }},
      {"start after local work on the handle", XAER_OUTSIDE, XAER_OUTSIDE,
       [](Row& r) {
         r.open(1);
         r.sql(1, "BEGIN");
         return r.start(r.xid(1));
       }},
      {"start with the null XID (formatID -1)", XAER_INVAL, XAER_INVAL,
       [](Row& r) {
         r.open(1);
         XID x = makeXid(-1, "g", "b");
         return r.start(&x);
       }},
      {"start with an empty gtrid", XAER_INVAL, XAER_INVAL,
       [](Row& r) {
         r.open(1);
         XID x = makeXid(1, "", "b");
         return r.start(&x);
       }},
      {"start with a 65-byte gtrid", XAER_INVAL, XAER_INVAL,
       [](Row& r) {
         r.open(1);
         XID x = makeXid(1, std::string(65, 'g'), "");
         return r.start(&x);
       }},
      {"start with a 65-byte bqual", XAER_INVAL, XAER_INVAL,
       [](Row& r) {
         r.open(1);
         XID x = makeXid(1, "g", std::string(63, 'b'));
         x.bqual_length = 65;
         return r.start(&x);
       }},
      {"start with TMJOIN and TMRESUME", XAER_INVAL, XAER_INVAL,
       [](Row& r) {
         r.open(1);
         return r.start(r.xid(1), 1, TMJOIN | TMRESUME);
       }},
      {"join an ended branch", XA_OK, XA_OK,
       [](Row& r) {
         XID* x = r.xid(1);
         r.idleBranch(x, r.key(1));
         return r.start(x, 1, TMJOIN);
       }},
      {"join a branch ended with TMFAIL", XA_RBROLLBACK, XA_RBROLLBACK,
       [](Row& r) {
         XID* x = r.xid(1);
         r.open(1);
         r.start(x);
         r.end(x, 1, TMFAIL);
         return r.start(x, 1, TMJOIN);
       }},
      {"resume a suspended branch", XA_OK, XA_OK,
       [](Row& r) {
         XID* x = r.xid(1);
         r.open(1);
         r.start(x);
         r.end(x, 1, TMSUSPEND);
         return r.start(x, 1, TMRESUME);
       }},
      {"resume an unknown branch", XAER_NOTA, XAER_NOTA,
       [](Row& r) {
         r.open(1);
         return r.start(r.xid(1), 1, TMRESUME);
       }},
      // xa_end.
      {"end an unknown branch", XAER_NOTA, XAER_NOTA,
       [](Row& r) {
         r.open(1);
         r.start(r.xid(1));
         return r.end(r.xid(2));
       }},
      {"end an ended branch", XAER_PROTO, XAER_PROTO,
       [](Row& r) {
         XID* x = r.xid(1);
         r.idleBranch(x, r.key(1));
         return r.end(x);
       }},
      {"end with TMSUCCESS and TMFAIL", XAER_INVAL, XAER_INVAL,
       [](Row& r) {
         XID* x = r.xid(1);
         r.open(1);
         r.start(x);
         return r.end(x, 1, TMSUCCESS | TMFAIL);
       }},
      // xa_prepare.
      {"prepare an ended branch", XA_OK, XA_OK,
       [](Row& r) {
         XID* x = r.xid(1);
         r.idleBranch(x, r.key(1));
         return r.prepare(x);
       }},
      {"prepare an active branch", XAER_PROTO, XAER_PROTO,
       [](Row& r) {
         XID* x = r.xid(1);
         r.open(1);
         r.start(x);
         return r.prepare(x);
       }},
      {"prepare an unknown branch", XAER_NOTA, XAER_NOTA,
       [](Row& r) {
         r.open(1);
         return r.prepare(r.xid(1));
       }},
      {"prepare a prepared branch", XAER_PROTO, XAER_PROTO,
       [](Row& r) {
         XID* x = r.xid(1);
         r.preparedBranch(x, r.key(1));
         return r.prepare(x);
       }},
      {"prepare a branch ended with TMFAIL", XA_RBROLLBACK, XA_RBROLLBACK,
       [](Row& r) {
         XID* x = r.xid(1);
         r.open(1);
         r.start(x);
         r.end(x, 1, TMFAIL);
         return r.prepare(x);
       }},
      // PostgreSQL answers PREPARE TRANSACTION on a failed transaction with
      // success and the tag ROLLBACK; MariaDB keeps the branch after a failed
      // statement.
      {"prepare after a statement failed", XA_RBROLLBACK, XA_OK,
       [](Row& r) {
         XID* x = r.xid(1);
         r.idleBranch(x, r.key(1));
         r.start(x, 1, TMJOIN);
         r.sql(1, "SELECT * FROM no_such_table");
         r.end(x);
         return r.prepare(x);
       }},
      {"prepare a branch whose transaction the application committed", XAER_RMERR, kNotApplicable,
       [](Row& r) {
         XID* x = r.xid(1);
         r.idleBranch(x, r.key(1));
         r.sql(1, "COMMIT");
         return r.prepare(x);
       }},
      {"prepare with a deferred unique key violated", XA_RBINTEGRITY, kNotApplicable,
       [](Row& r) {
         XID* x = r.xid(1);
         r.open(1);
         r.start(x);
         r.sql(1, "INSERT INTO d VALUES (" + std::to_string(r.key(1)) + ")");
         r.sql(1, "INSERT INTO d VALUES (" + std::to_string(r.key(1)) + ")");
         r.end(x);
         return r.prepare(x);
       }},
      {"prepare a serializable branch that lost a write skew", XA_RBTRANSIENT, kNotApplicable,
       [](Row& r) {
         XID* x1 = r.xid(1);
         XID* x2 = r.xid(2);
         r.open(1);
         r.open(2);
         r.start(x1);
         r.start(x2, 2);
         for (int rmid : {1, 2}) {
           r.sql(rmid, "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE");
           r.sql(rmid, "SELECT count(*) FROM s WHERE tag = " + std::to_string(r.key(0)));
         }
         r.sql(1, "INSERT INTO s VALUES (" + std::to_string(r.key(0)) + ")");
         r.sql(2, "INSERT INTO s VALUES (" + std::to_string(r.key(0)) + ")");
         r.end(x1);
         r.end(x2, 2);
         EXPECT_EQ(r.prepare(x1), XA_OK);
         return r.prepare(x2, 2);
       }},
      // PostgreSQL: the PREPARE itself waits (a deferred key held by another
      // branch) past +SesTm. MariaDB: a statement waits past +SesTm and the
      // server rolls the branch back.
      {"prepare after a lock wait past +SesTm", XA_RBTIMEOUT, XA_RBTIMEOUT,
       [](Row& r) {
         XID* x1 = r.xid(1);
         XID* x2 = r.xid(2);
         std::string k = std::to_string(r.key(1));
         r.open(1);
         r.open(2, 1);
         r.start(x1);
         r.start(x2, 2);
         if (r.pg()) {
           r.sql(1, "INSERT INTO d VALUES (" + k + ")");
           r.sql(2, "INSERT INTO d VALUES (" + k + ")");
         } else {
           r.sql(1, "INSERT INTO t VALUES (" + k + ", 0)");
           r.sql(2, "INSERT INTO t VALUES (" + k + ", 0)");
         }
         r.end(x2, 2);
         return r.prepare(x2, 2);
       }},
      // PostgreSQL: two PREPAREs wait for each other; MariaDB: two branches'
      // updates wait for each other.
      {"prepare the victim of a deadlock", XA_RBDEADLOCK, XA_RBDEADLOCK, deadlock},
      {"prepare after the session was ended by the server", XAER_RMFAIL, XAER_RMFAIL,
       [](Row& r) {
         XID* x = r.xid(1);
         r.idleBranch(x, r.key(1));
         r.open(2);
         std::string id = sessionId(r.db().kind, r.handle(1));
         r.sql(2, r.pg() ? "SELECT pg_terminate_backend(" + id + ")" : "KILL " + id);
         return r.prepare(x);
       }},
      // xa_commit.
      {"commit a prepared branch", XA_OK, XA_OK,
       [](Row& r) {
         XID* x = r.xid(1);
         r.preparedBranch(x, r.key(1));
         return r.commit(x);
       }},
      {"commit a prepared branch from another connection", XA_OK, XA_OK,
       [](Row& r) {
         XID* x = r.xid(1);
         r.preparedBranch(x, r.key(1));
         r.sw()->xa_close_entry(const_cast<char*>(""), 1, TMNOFLAGS);
         r.open(2);
         return r.commit(x, 2);
       }},
      {"commit a branch twice", XAER_NOTA, XAER_NOTA,
       [](Row& r) {
         XID* x = r.xid(1);
         r.preparedBranch(x, r.key(1));
         r.commit(x);
         return r.commit(x);
       }},
      {"commit an ended branch that is not prepared", XAER_PROTO, XAER_PROTO,
       [](Row& r) {
         XID* x = r.xid(1);
         r.idleBranch(x, r.key(1));
         return r.commit(x);
       }},
      {"commit an unknown branch", XAER_NOTA, XAER_NOTA,
       [](Row& r) {
         r.open(1);
         return r.commit(r.xid(1));
       }},
      {"commit in one phase", XA_OK, XA_OK,
       [](Row& r) {
         XID* x = r.xid(1);
         r.idleBranch(x, r.key(1));
         return r.commit(x, 1, TMONEPHASE);
       }},
      {"commit in one phase a branch ended with TMFAIL", XA_RBROLLBACK, XA_RBROLLBACK,
       [](Row& r) {
         XID* x = r.xid(1);
         r.open(1);
         r.start(x);
         r.end(x, 1, TMFAIL);
         return r.commit(x, 1, TMONEPHASE);
       }},
      {"commit in one phase a prepared branch", XAER_PROTO, XAER_PROTO,
       [](Row& r) {
         XID* x = r.xid(1);
         r.preparedBranch(x, r.key(1));
         return r.commit(x, 1, TMONEPHASE);
       }},
      {"commit in one phase with a deferred unique key violated", XA_RBINTEGRITY, kNotApplicable,
       [](Row& r) {
         XID* x = r.xid(1);
         r.open(1);
         r.start(x);
         r.sql(1, "INSERT INTO d VALUES (" + std::to_string(r.key(1)) + ")");
         r.sql(1, "INSERT INTO d VALUES (" + std::to_string(r.key(1)) + ")");
         r.end(x);
         return r.commit(x, 1, TMONEPHASE);
       }},
      {"commit with unknown flags", XAER_INVAL, XAER_INVAL,
       [](Row& r) {
         r.open(1);
         return r.commit(r.xid(1), 1, TMJOIN);
       }},
      // xa_rollback, xa_forget, xa_recover, xa_complete.
      {"roll back a prepared branch", XA_OK, XA_OK,
       [](Row& r) {
         XID* x = r.xid(1);
         r.preparedBranch(x, r.key(1));
         return r.rollback(x);
       }},
      {"roll back an ended branch", XA_OK, XA_OK,
       [](Row& r) {
         XID* x = r.xid(1);
         r.idleBranch(x, r.key(1));
         return r.rollback(x);
       }},
      {"roll back an active branch", XAER_PROTO, XAER_PROTO,
       [](Row& r) {
         XID* x = r.xid(1);
         r.open(1);
         r.start(x);
         return r.rollback(x);
       }},
      {"roll back an unknown branch", XAER_NOTA, XAER_NOTA,
       [](Row& r) {
         r.open(1);
         return r.rollback(r.xid(1));
       }},
      {"forget a branch", XAER_NOTA, XAER_NOTA,
       [](Row& r) {
         XID* x = r.xid(1);
         r.preparedBranch(x, r.key(1));
         return r.sw()->xa_forget_entry(x, 1, TMNOFLAGS);
       }},
      {"recover without a scan started", XAER_INVAL, XAER_INVAL,
       [](Row& r) {
         r.open(1);
         XID found[2];
         return r.sw()->xa_recover_entry(found, 2, 1, TMNOFLAGS);
       }},
      {"recover with a negative count", XAER_INVAL, XAER_INVAL,
       [](Row& r) {
         r.open(1);
         XID found[2];
         return r.sw()->xa_recover_entry(found, -1, 1, TMSTARTRSCAN);
       }},
      {"recover into no array", XAER_INVAL, XAER_INVAL,
       [](Row& r) {
         r.open(1);
         return r.sw()->xa_recover_entry(nullptr, 2, 1, TMSTARTRSCAN);
       }},
      {"recover on an rmid this thread did not open", XAER_PROTO, XAER_PROTO,
       [](Row& r) {
         XID found[2];
         return r.sw()->xa_recover_entry(found, 2, 1, TMSTARTRSCAN);
       }},
      {"complete", XAER_PROTO, XAER_PROTO,
       [](Row& r) {
         int handle = 0;
         int result = 0;
         return r.sw()->xa_complete_entry(&handle, &result, 1, TMNOFLAGS);
       }},
  };
  return rows;
}

// The tables the rows work on, made once per database.
void makeTables(const Database& database) {
  xa_switch_t* sw = sqlxa().sw;
  std::string info = openString(database, "setup");
  ASSERT_EQ(sw->xa_open_entry(&info[0], 99, TMNOFLAGS), XA_OK);
  char name[] = "setup";
  void* handle = sqlxa().svcCtx(name);
  std::vector<std::string> statements = {"CREATE TABLE t (id INT PRIMARY KEY, v INT)"};
  if (database.kind == DbKind::kPostgres) {
    statements.push_back("CREATE TABLE d (k INT UNIQUE DEFERRABLE INITIALLY DEFERRED)");
    statements.push_back("CREATE TABLE s (tag INT)");
  }
  for (const std::string& statement : statements)
    EXPECT_EQ(execute(database.kind, handle, statement), "");
  sw->xa_close_entry(name, 99, TMNOFLAGS);
}

// Adds the connections the rows need that point nowhere or are malformed to
// a copy of the servers' connections file, and points the library at it.
void addBrokenConnections() {
  const char* path = std::getenv("ZPSQLXA_CONNECTIONS");
  ASSERT_NE(path, nullptr) << "run this test through tools/servers/dbservers.sh run";
  std::ifstream in(path);
  std::string copy = std::string(path) + ".codes";
  std::ofstream out(copy);
  out << in.rdbuf() << "\n# Broken on purpose.\n"
      << "nowhere_pg = postgresql://zpsqlxa:zpsqlxa@/test_pg?host=/nonexistent&port=5432\n"
      << "nowhere_my = "
         "mariadb://zpsqlxa:zpsqlxa@localhost/test_my?socket=/nonexistent/mysqld.sock\n"
      << "bad_pg = postgresql://zpsqlxa@/test_pg?host=/tmp&nonsense=1\n"
      << "bad_my = mariadb://zpsqlxa@localhost\n";
  out.close();
  setenv("ZPSQLXA_CONNECTIONS", copy.c_str(), 1);
}

class SqlXaCodes : public testing::TestWithParam<const Database*> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(sqlxa().sw, nullptr) << ZP_SQLXA_FILE;
    addBrokenConnections();
  }
};

TEST_P(SqlXaCodes, EveryRowOfTheResultCodeTable) {
  const Database& database = *GetParam();
  ASSERT_NE(sqlxa().sw, nullptr) << ZP_SQLXA_FILE;
  makeTables(database);
  int number = 0;
  for (const CodeRow& row : codeRows()) {
    ++number;
    int expected = database.kind == DbKind::kPostgres ? row.pg : row.my;
    if (expected == kNotApplicable) continue;
    int actual = 0;
    {
      Row situation(database, number);
      actual = row.call(situation);
    }
    EXPECT_EQ(actual, expected) << database.label << ": " << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, SqlXaCodes, testing::Values(&kPostgres, &kMariaDb),
                         [](const testing::TestParamInfo<const Database*>& info) {
                           return std::string(info.param->label);
                         });

}  // namespace
}  // namespace test
}  // namespace zp
