// Compares what mdbdump reads from a file with two independent readers:
// the npm package mdb-reader (exactly, value by value) and mdbtools'
// mdb-json (text exactly, numbers to the precision it prints).
//
//   node compare_readers.mjs MDBDUMP FILE [--password PW] [--no-mdbtools]
//
// Environment: QUILLORY_TEST_NODE_MODULES (where mdb-reader is installed).
// Prints one line per difference and a summary; exit status 1 on any
// difference, 3 when mdb-reader cannot be loaded.

import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const args = process.argv.slice(2);
const mdbdump = args[0];
const file = args[1];
let password = "";
let useMdbtools = true;
for (let i = 2; i < args.length; ++i) {
  if (args[i] === "--password") password = args[++i];
  else if (args[i] === "--no-mdbtools") useMdbtools = false;
}

const modules = process.env.QUILLORY_TEST_NODE_MODULES;
let MDBReader;
try {
  const entry = path.join(modules, "mdb-reader", "lib", "node", "index.js");
  MDBReader = (await import(pathToFileURL(entry).href)).default;
} catch (e) {
  console.log(`cannot load mdb-reader from ${modules}: ${e.message}`);
  process.exit(3);
}

// What mdbdump reads.
const dumpArgs = password ? ["--system", "--password", password, file] : ["--system", file];
// Numbers of rows stay exact: currency and decimal values have more digits
// than a double holds.
const lines = execFileSync(mdbdump, dumpArgs, { maxBuffer: 1 << 30, encoding: "utf8" })
  .split("\n").filter((l) => l).map((l) => (l.startsWith('{"row"') ? parseKeepingNumbers(l) : JSON.parse(l)));
const tables = new Map();
let version = 4;
for (const l of lines) {
  if (l.database !== undefined) version = l.version;
  if (l.table !== undefined && l.type !== undefined) tables.set(l.table, { columns: [], rows: [], type: l.type });
  else if (l.column !== undefined) tables.get(l.table).columns.push(l);
  else if (l.row !== undefined) tables.get(l.row).rows.push(l.values);
}

// JSON whose numbers come out as their raw text behind "#" ("#12.50"): each
// number outside a string is wrapped in a string before parsing.
function parseKeepingNumbers(line) {
  let out = "";
  for (let i = 0; i < line.length;) {
    const c = line[i];
    if (c === '"') {
      let j = i + 1;
      while (j < line.length && line[j] !== '"') j += line[j] === "\\" ? 2 : 1;
      out += line.slice(i, j + 1);
      i = j + 1;
    } else if (c === "-" || (c >= "0" && c <= "9")) {
      let j = i + 1;
      while (j < line.length && /[\d.eE+-]/.test(line[j])) ++j;
      out += '"#' + line.slice(i, j) + '"';
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return JSON.parse(out);
}
// A number kept by parseKeepingNumbers, as its text; other values unchanged.
function raw(v) {
  return typeof v === "string" && v.startsWith("#") ? v.slice(1) : v;
}

let differences = 0;
let compared = 0;
function differ(msg) {
  if (differences < (Number(process.env.COMPARE_SHOW) || 50)) console.log(msg);
  ++differences;
}

const JET = { bool: 1, byte: 2, int: 3, long: 4, currency: 5, single: 6, double: 7, date: 8, binary: 9, text: 10,
  ole: 11, memo: 12, guid: 15, decimal: 16 };

function ourDateMs(text) {
  const m = /^(-?\d+)-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)(?:\.(\d{3}))?$/.exec(text);
  if (!m) return NaN;
  return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6], m[7] ? +m[7] : 0) +
    (+m[1] < 100 ? 0 : 0);
}

function normDecimal(s) {
  s = String(s).trim();
  let neg = s.startsWith("-");
  if (neg) s = s.slice(1);
  let [i, f = ""] = s.split(".");
  i = i.replace(/^0+/, "") || "0";
  f = f.replace(/0+$/, "");
  if (i === "0" && f === "") neg = false;
  return (neg ? "-" : "") + i + (f ? "." + f : "");
}

// Rows are compared as sets: readers may return rows moved by an update at
// their old or their new place. Each row becomes one canonical text.
function canonical(columns, get, norm) {
  return JSON.stringify(columns.map((col) => {
    const v = get(col);
    return v === null || v === undefined ? null : norm(col.jet_type, v);
  }));
}
function compareRowSets(name, reader, ours, theirs) {
  const a = ours.map((r) => r).sort();
  const b = theirs.slice().sort();
  if (a.length !== b.length) differ(`${name}: ${a.length} rows, ${reader} ${b.length}`);
  compared += Math.min(a.length, b.length) * (a.length ? JSON.parse(a[0]).length : 0);
  const bset = new Map();
  for (const x of b) bset.set(x, (bset.get(x) || 0) + 1);
  for (const x of a) {
    const k = bset.get(x) || 0;
    if (k === 0) differ(`${name}: row ${x} not found in ${reader}`);
    else bset.set(x, k - 1);
  }
  for (const [x, k] of bset) if (k > 0) differ(`${name}: ${reader} row ${x} not read by us`);
}

// --- mdb-reader, exactly ---
function ourExact(t, v) {
  if (t !== JET.text && t !== JET.memo) v = raw(v);
  switch (t) {
    case JET.single: return Math.fround(Number(v));
    case JET.double: case JET.byte: case JET.int: case JET.long: return Number(v);
    case JET.currency: case JET.decimal: return normDecimal(typeof v === "string" ? v : JSON.stringify(v));
    case JET.date: {
      // mdb-reader converts the stored day number as one signed quantity, so
      // times before 1899-12-30 come out mirrored; compare stored numbers.
      const ms = ourDateMs(v);
      const day = Math.floor(ms / 86400000), time = ms - day * 86400000;
      const d = day + 25569;
      const stored = d >= 0 ? d + time / 86400000 : d - time / 86400000;
      return sameDay(Math.round((stored - 25569) * 86400 * 1000));
    }
    case JET.guid: return v.replace(/[{}]/g, "").toUpperCase();
    default: return v;
  }
}
// Day 0 and "day -0" (a negative time alone) show the same time of day.
const EPOCH_MS = Date.UTC(1899, 11, 30);
function sameDay(ms) {
  const off = ms - EPOCH_MS;
  return off > -86400000 && off < 0 ? EPOCH_MS - off : ms;
}
function theirExact(t, v) {
  switch (t) {
    case JET.single: return Math.fround(v);
    case JET.currency: case JET.decimal: return normDecimal(v);
    case JET.date: return sameDay(v.getTime());
    case JET.binary: case JET.ole: return Buffer.from(v).toString("hex");
    case JET.guid: return String(v).replace(/[{}]/g, "").toUpperCase();
    default: return v;
  }
}
const reader = new MDBReader(readFileSync(file), password ? { password } : undefined);
if (password && reader.getPassword() !== password)
  differ(`mdb-reader reads the password as ${JSON.stringify(reader.getPassword())}`);
const theirNames = reader.getTableNames().slice().sort();
const ourNames = [...tables.keys()].filter((n) => tables.get(n).type === "TABLE").sort();
if (JSON.stringify(theirNames) !== JSON.stringify(ourNames))
  differ(`tables differ: ours ${JSON.stringify(ourNames)} mdb-reader ${JSON.stringify(theirNames)}`);

// System tables too, where both readers list them: the catalog itself is
// read through the same code as any table.
const theirSystem = reader.getTableNames({ normalTables: false, systemTables: true, linkedTables: false });
const ourSystem = [...tables.keys()].filter((n) => tables.get(n).type !== "TABLE" && theirSystem.includes(n));
for (const name of [...ourNames, ...ourSystem]) {
  if (!theirNames.includes(name) && !theirSystem.includes(name)) continue;
  const ours = tables.get(name);
  const t = reader.getTable(name);
  let theirCols;
  try {
    theirCols = t.getColumns().map((c) => c.name);
  } catch (e) {
    if (ourNames.includes(name)) differ(`${name}: mdb-reader cannot read it: ${e.message}`);
    continue;  // a system table with a column type mdb-reader does not know
  }
  const ourCols = ours.columns.map((c) => c.column);
  if (JSON.stringify(theirCols) !== JSON.stringify(ourCols))
    differ(`${name}: columns differ: ours ${JSON.stringify(ourCols)} mdb-reader ${JSON.stringify(theirCols)}`);
  // Column types, sizes, precision and scale, and the autonumber flags.
  const TYPES = { boolean: 1, byte: 2, integer: 3, long: 4, currency: 5, float: 6, double: 7, datetime: 8, binary: 9,
    text: 10, ole: 11, memo: 12, repid: 15, numeric: 16 };
  for (const c of t.getColumns()) {
    const o = ours.columns.find((x) => x.column === c.name);
    if (!o) continue;
    if (TYPES[c.type] !== o.jet_type) differ(`${name}.${c.name}: type ${o.jet_type}, mdb-reader ${c.type}`);
    // mdb-reader gives text sizes in bytes: two per character in Jet 4, one in Jet 3.
    const perChar = version === 3 ? 1 : 2;
    if (c.type === "text" && o.character_maximum_length * perChar !== c.size)
      differ(`${name}.${c.name}: length ${o.character_maximum_length}, mdb-reader size ${c.size}`);
    if (c.type === "binary" && o.character_maximum_length !== c.size)
      differ(`${name}.${c.name}: length ${o.character_maximum_length}, mdb-reader size ${c.size}`);
    if (c.type === "numeric" && (o.numeric_precision !== c.precision || o.numeric_scale !== c.scale))
      differ(`${name}.${c.name}: ${o.numeric_precision},${o.numeric_scale}, mdb-reader ${c.precision},${c.scale}`);
    if (c.autoLong !== o.autoincrement) differ(`${name}.${c.name}: autoincrement ${o.autoincrement}, mdb-reader ${c.autoLong}`);
    if (c.autoUUID && o.column_default !== "GenGUID()") differ(`${name}.${c.name}: GUID autonumber without GenGUID()`);
  }
  const mine = ours.rows.map((r) => canonical(ours.columns, (c) => r[c.column], ourExact));
  const theirs = t.getData().map((r) => canonical(ours.columns, (c) => r[c.column], theirExact));
  compareRowSets(name, "mdb-reader", mine, theirs);
}

// --- mdbtools' mdb-json: text exactly, numbers as printed ---
function ourLoose(t, v) {
  if (t !== JET.text && t !== JET.memo) v = raw(v);
  switch (t) {
    case JET.bool: return v ? 1 : 0;
    case JET.single: case JET.double: return Number(Number(v).toPrecision(6));
    case JET.byte: case JET.int: case JET.long: return Number(v);
    case JET.currency: case JET.decimal: return normDecimal(typeof v === "string" ? v : JSON.stringify(v));
    case JET.date:  // mdbtools prints dates before 1899-12-30 (and some on it) as 1900-01-00
      return ourDateMs(v) < Date.UTC(1899, 11, 31) ? "before 1900" : Math.round(ourDateMs(v) / 1000);
    case JET.guid: return v.replace(/[{}-]/g, "").toUpperCase();
    case JET.text: case JET.memo: {  // mdbtools ends text at a NUL and prints empty text as null
      const cut = v.split("\u0000")[0];
      return cut === "" ? null : cut;
    }
    case JET.binary: {  // mdbtools ends short binary at a zero byte and prints it empty as null
      let end = 0;
      while (end + 1 < v.length && v.slice(end, end + 2) !== "00") end += 2;
      return end === 0 ? null : v.slice(0, end);
    }

    default: return v;
  }
}
function theirLoose(t, v) {
  const num = typeof v === "string" && v.startsWith("#") ? v.slice(1) : null;
  switch (t) {
    case JET.bool: return Number(num);
    case JET.single: case JET.double: return Number(Number(num).toPrecision(6));
    case JET.byte: case JET.int: case JET.long: return Number(num);
    case JET.currency: case JET.decimal: return normDecimal(num);
    case JET.date:
      return v.startsWith("1900-01-00") || ourDateMs(v) < Date.UTC(1899, 11, 31) ? "before 1900"
                                                                                  : Math.round(ourDateMs(v) / 1000);
    case JET.binary: case JET.ole: case JET.guid: {
      const raw = v && v.$binary !== undefined ? Buffer.from(v.$binary, "base64") : Buffer.from(String(v), "latin1");
      return t === JET.guid ? raw.toString("latin1").replace(/[{}-]/g, "").toUpperCase() : raw.toString("hex");
    }
    default: return v;
  }
}
// (User tables only: mdbtools prints some system-table types as null.)
if (useMdbtools) {
  for (const name of ourNames) {
    const ours = tables.get(name);
    let out;
    try {
      out = execFileSync("mdb-json", ["-D", "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S", file, name],
        { maxBuffer: 1 << 30, encoding: "utf8" });
    } catch (e) {
      differ(`${name}: mdb-json failed: ${e.message}`);
      continue;
    }
    const rows = out.split("\n").filter((l) => l).map(parseKeepingNumbers);
    const mine = ours.rows.map((r) => canonical(ours.columns, (c) => (c.jet_type === JET.bool ? (r[c.column] ? 1 : 0) : r[c.column]), ourLoose));
    const theirs = rows.map((r) => canonical(ours.columns, (c) => r[c.column], theirLoose));
    compareRowSets(name, "mdb-json", mine, theirs);
  }
}

// Column properties: DefaultValue and Required as mdb-prop shows them.
if (useMdbtools) {
  for (const name of ourNames) {
    const ours = tables.get(name);
    let out = "";
    try {
      out = execFileSync("mdb-prop", [file, name], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    } catch (e) {
      continue;  // a table without properties
    }
    const props = new Map();
    let current = null;
    for (const line of out.split("\n")) {
      const head = /^name: (.*)$/.exec(line);
      if (head) {
        current = new Map();
        props.set(head[1], current);
        continue;
      }
      const kv = /^\t([^:]+): (.*)$/.exec(line);
      if (kv && current) current.set(kv[1], kv[2]);
    }
    for (const col of ours.columns) {
      const p = props.get(col.column) || new Map();
      ++compared;
      const required = p.get("Required") === "yes";
      if (required === col.is_nullable) differ(`${name}.${col.column}: is_nullable ${col.is_nullable}, mdb-prop Required ${p.get("Required")}`);
      const def = p.has("DefaultValue") ? p.get("DefaultValue") : null;
      const ourDef = col.column_default;
      if (def !== null ? ourDef !== def : ourDef !== null && !(ourDef === "GenGUID()" && col.jet_type === JET.guid))
        differ(`${name}.${col.column}: column_default ${JSON.stringify(ourDef)}, mdb-prop ${JSON.stringify(def)}`);
    }
  }
}

console.log(`${differences} differences in ${compared} values`);
process.exit(differences ? 1 : 0);
