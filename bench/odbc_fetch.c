/* The floor of an ODBC client: runs a script of statements through the
 * ODBC driver manager and fetches every column of every row as text, doing
 * nothing with the values. bench/inventory_lists.py sets it beside the agent
 * and the sqlite3 shell: what the agent spends above it is the agent's own.
 *
 *   odbc_fetch CONNECTION-STRING SCRIPT [--rows N] [--getdata] [--reuse]
 *
 * It prepares the embedded database as the agent does (SQLite's library
 * loaded first, multi-thread mode, no memory statistics) and tunes each
 * connection alike (a 512 KiB page cache). The script holds one statement
 * after another, each ended by a line "--end"; lines "--param VALUE" before
 * its text are bound, in order, to its markers as text (SQL_VARCHAR), as the
 * agent binds the values of a lookup. Every statement is prepared, executed,
 * described and fetched on one connection, each on a statement handle of
 * its own.
 *
 * Columns whose text has a known length of at most 1024 bytes are bound as
 * SQL_C_CHAR buffers, N rows a fetch (--rows, default 1; above 1 the driver
 * must take SQL_ATTR_ROW_ARRAY_SIZE); the others are read with SQLGetData
 * (after SQLSetPos where a block holds more than one row; a statement
 * with such columns goes one row a fetch where the driver cannot read them
 * in a block, as the agent's do), as are all with --getdata. With --reuse the last few statements stay prepared, and
 * one whose text comes again is executed again with its new values instead of being prepared anew. Prints "statements S
 * rows R cells C bytes B" on stdout; exits 1 with the driver's diagnostics on any failure. */
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kLongest = 1024, kNumberText = 48, kMaxParams = 8 };

static void die(SQLSMALLINT type, SQLHANDLE h, const char* what) {
  SQLCHAR state[6] = {0}, msg[1024] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (h && SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len))) {
    fprintf(stderr, "odbc_fetch: %s: SQLSTATE %s (native %d): %s\n", what, state, (int)native, msg);
  } else {
    fprintf(stderr, "odbc_fetch: %s\n", what);
  }
  exit(1);
}

static void prepare_sqlite(void) {
  void* lib = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;
  int (*config)(int, ...) = (int (*)(int, ...))dlsym(lib, "sqlite3_config");
  if (config) {
    config(2);    /* SQLITE_CONFIG_MULTITHREAD */
    config(9, 0); /* SQLITE_CONFIG_MEMSTATUS off */
  }
}

static size_t bound_width(SQLSMALLINT type, SQLULEN size) {
  switch (type) {
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return 0;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      if (size == 0 || size > kLongest / 4) return 0;
      return 4 * size + 1 > kNumberText ? 4 * size + 1 : kNumberText;
    default:
      if (size == 0 || size > kLongest) return 0;
      return size + 3 > kNumberText ? size + 3 : kNumberText;
  }
}

struct Totals {
  unsigned long statements, rows, cells, bytes;
};

/* The rest of a value read with SQLGetData, counted. */
static void get_data(SQLHSTMT st, SQLUSMALLINT col, int binary, struct Totals* t) {
  static char buf[64 * 1024];
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(st, col, binary ? SQL_C_BINARY : SQL_C_CHAR, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) return;
    if (!SQL_SUCCEEDED(rc)) die(SQL_HANDLE_STMT, st, "SQLGetData");
    if (ind == SQL_NULL_DATA) return;
    size_t room = sizeof buf - (binary ? 0 : 1);
    if (ind != SQL_NO_TOTAL && (size_t)ind <= room) {
      t->bytes += (size_t)ind;
      return;
    }
    t->bytes += room;
  }
}

/* Statements kept prepared by their text (--reuse): the last few. */
enum { kKept = 4 };
static struct {
  const char* sql;
  SQLHSTMT st;
} kept[kKept];
static int reuse;

static SQLHSTMT prepared(SQLHDBC dbc, const char* sql) {
  for (int i = 0; reuse && i < kKept; ++i) {
    if (kept[i].sql && !strcmp(kept[i].sql, sql)) {
      SQLHSTMT st = kept[i].st;
      kept[i].sql = NULL;
      return st;
    }
  }
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) die(SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
  if (!SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)sql, (SQLINTEGER)strlen(sql)))) die(SQL_HANDLE_STMT, st, "SQLPrepare");
  return st;
}

static void done(const char* sql, SQLHSTMT st) {
  SQLFreeStmt(st, SQL_CLOSE);
  if (!reuse) {
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return;
  }
  SQLFreeStmt(st, SQL_UNBIND);
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)1, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, NULL, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, NULL, 0);
  int slot = 0;
  for (int i = 0; i < kKept; ++i) {
    if (!kept[i].sql) {
      slot = i;
      break;
    }
    slot = (slot + 1) % kKept;
  }
  if (kept[slot].sql) SQLFreeHandle(SQL_HANDLE_STMT, kept[slot].st);
  kept[slot].sql = sql;
  kept[slot].st = st;
}

static void run(SQLHDBC dbc, const char* sql, char** params, int nparams, SQLULEN rows, int getdata, int gd_block,
                struct Totals* t) {
  SQLHSTMT st = prepared(dbc, sql);
  SQLLEN plen[kMaxParams];
  for (int i = 0; i < nparams; ++i) {
    plen[i] = (SQLLEN)strlen(params[i]);
    SQLULEN size = plen[i] > 0 ? (SQLULEN)plen[i] : 1;
    if (!SQL_SUCCEEDED(SQLBindParameter(st, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0,
                                        params[i], plen[i], &plen[i])))
      die(SQL_HANDLE_STMT, st, "SQLBindParameter");
  }
  SQLRETURN rc = SQLExecute(st);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) die(SQL_HANDLE_STMT, st, "SQLExecute");
  SQLSMALLINT ncols = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(st, &ncols))) die(SQL_HANDLE_STMT, st, "SQLNumResultCols");
  t->statements++;
  if (ncols == 0) {
    done(sql, st);
    return;
  }
  size_t* width = calloc((size_t)ncols, sizeof *width);
  SQLSMALLINT* type = calloc((size_t)ncols, sizeof *type);
  char** values = calloc((size_t)ncols, sizeof *values);
  SQLLEN** lengths = calloc((size_t)ncols, sizeof *lengths);
  SQLUSMALLINT* status = calloc(rows, sizeof *status); /* room for the rows asked for */
  SQLULEN fetched = 0;
  if (!width || !type || !values || !lengths || !status) die(0, NULL, "out of memory");
  for (SQLSMALLINT c = 0; c < ncols; ++c) {
    SQLCHAR name[256];
    SQLSMALLINT nlen = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(
            SQLDescribeCol(st, (SQLUSMALLINT)(c + 1), name, sizeof name, &nlen, &type[c], &size, &digits, &nullable)))
      die(SQL_HANDLE_STMT, st, "SQLDescribeCol");
    width[c] = getdata ? 0 : bound_width(type[c], size);
    /* A value read with SQLGetData inside a block of rows needs a driver with
       SQL_GD_BLOCK; without it the statement goes one row a fetch,
       as the agent's do. */
    if (!width[c] && !gd_block) rows = 1;
  }
  if (rows > 1) {
    SQLULEN set = 0;
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rows, 0)) ||
        !SQL_SUCCEEDED(SQLGetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, &set, 0, NULL)) || set != rows)
      die(SQL_HANDLE_STMT, st, "SQL_ATTR_ROW_ARRAY_SIZE not taken");
  }
  if (!SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)) ||
      !SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0)))
    die(SQL_HANDLE_STMT, st, "SQLSetStmtAttr");
  for (SQLSMALLINT c = 0; c < ncols; ++c) {
    if (!width[c]) continue;
    values[c] = malloc(width[c] * rows);
    lengths[c] = malloc(sizeof(SQLLEN) * rows);
    if (!values[c] || !lengths[c]) die(0, NULL, "out of memory");
    if (!SQL_SUCCEEDED(SQLBindCol(st, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, values[c], (SQLLEN)width[c], lengths[c])))
      die(SQL_HANDLE_STMT, st, "SQLBindCol");
  }
  for (;;) {
    fetched = 0;
    rc = SQLFetch(st);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) die(SQL_HANDLE_STMT, st, "SQLFetch");
    if (rows == 1 && fetched == 0) fetched = 1;
    for (SQLULEN r = 0; r < fetched; ++r) {
      if (status[r] == SQL_ROW_NOROW) break;
      int positioned = rows == 1;
      for (SQLSMALLINT c = 0; c < ncols; ++c) {
        t->cells++;
        if (width[c]) {
          SQLLEN len = lengths[c][r];
          if (len == SQL_NULL_DATA) continue;
          if (len >= 0 && (size_t)len < width[c]) {
            t->bytes += (size_t)len;
            continue;
          }
        }
        if (!positioned) {
          if (!SQL_SUCCEEDED(SQLSetPos(st, (SQLSETPOSIROW)(r + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE)))
            die(SQL_HANDLE_STMT, st, "SQLSetPos");
          positioned = 1;
        }
        get_data(st, (SQLUSMALLINT)(c + 1),
                 type[c] == SQL_BINARY || type[c] == SQL_VARBINARY || type[c] == SQL_LONGVARBINARY, t);
      }
      t->rows++;
    }
  }
  done(sql, st);
  for (SQLSMALLINT c = 0; c < ncols; ++c) {
    free(values[c]);
    free(lengths[c]);
  }
  free(width);
  free(type);
  free(values);
  free(lengths);
  free(status);
}

static char* read_file(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    perror(path);
    exit(1);
  }
  size_t cap = 1 << 16, n = 0;
  char* s = malloc(cap);
  for (;;) {
    if (!s) die(0, NULL, "out of memory");
    n += fread(s + n, 1, cap - n - 1, f);
    if (n < cap - 1) break;
    cap *= 2;
    s = realloc(s, cap);
  }
  fclose(f);
  s[n] = 0;
  return s;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: odbc_fetch CONNECTION-STRING SCRIPT [--rows N] [--getdata] [--reuse]\n");
    return 2;
  }
  SQLULEN rows = 1;
  int getdata = 0;
  for (int i = 3; i < argc; ++i) {
    if (!strcmp(argv[i], "--rows") && i + 1 < argc) {
      rows = strtoul(argv[++i], NULL, 10);
      if (rows < 1 || rows > 4096) {
        fprintf(stderr, "odbc_fetch: --rows takes 1 to 4096\n");
        return 2;
      }
    } else if (!strcmp(argv[i], "--getdata")) {
      getdata = 1;
    } else if (!strcmp(argv[i], "--reuse")) {
      reuse = 1;
    } else {
      fprintf(stderr, "odbc_fetch: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  char* script = read_file(argv[2]);
  prepare_sqlite();
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) die(0, NULL, "no ODBC environment");
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) die(SQL_HANDLE_ENV, env, "SQLAllocHandle");
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT)))
    die(SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
  SQLHSTMT tune = SQL_NULL_HSTMT;
  if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &tune))) {
    SQLExecDirect(tune, (SQLCHAR*)"PRAGMA cache_size = -512", SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, tune);
  }

  SQLUINTEGER extensions = 0;
  SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, NULL);
  const int gd_block = (extensions & SQL_GD_BLOCK) != 0;
  struct Totals t = {0, 0, 0, 0};
  char* params[kMaxParams];
  int nparams = 0;
  char* sql = NULL;
  for (char* line = script; line && *line;) {
    char* next = strchr(line, '\n');
    if (next) *next++ = 0;
    if (!strncmp(line, "--param ", 8)) {
      if (nparams == kMaxParams) die(0, NULL, "too many parameters");
      params[nparams++] = line + 8;
    } else if (!strcmp(line, "--end")) {
      if (!sql) die(0, NULL, "--end without a statement");
      run(dbc, sql, params, nparams, rows, getdata, gd_block, &t);
      nparams = 0;
      sql = NULL;
    } else if (!sql) {
      sql = line;
    } else {
      line[-1] = '\n'; /* the statement goes on: join its lines again */
    }
    line = next;
  }
  if (sql) die(0, NULL, "the script ends inside a statement (no --end)");
  for (int i = 0; i < kKept; ++i) {
    if (kept[i].sql) SQLFreeHandle(SQL_HANDLE_STMT, kept[i].st);
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  free(script);
  printf("statements %lu rows %lu cells %lu bytes %lu\n", t.statements, t.rows, t.cells, t.bytes);
  return 0;
}
