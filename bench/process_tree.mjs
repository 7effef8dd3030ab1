// What a whole process tree costs, read from /proc: the proportional set size
// (shared pages split between the processes that map them), one process's
// private memory, and the CPU time of every process and thread in the tree.
import { readdirSync, readFileSync, readlinkSync } from "node:fs";

const ticksPerSecond = 100; // USER_HZ on Linux

function readOr(path, fallback) {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return fallback; // the process ended between listing and reading
  }
}

// Fields of /proc/<pid>/stat after the command name (which may hold blanks).
function statFields(text) {
  const close = text.lastIndexOf(")");
  return { comm: text.slice(text.indexOf("(") + 1, close), fields: text.slice(close + 2).split(" ") };
}

// The root and every process below it, as [{ pid, comm }].
export function treeOf(rootPid) {
  const children = new Map();
  const names = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const text = readOr(`/proc/${entry}/stat`, null);
    if (!text) continue;
    const { comm, fields } = statFields(text);
    const parent = Number(fields[1]);
    names.set(Number(entry), comm);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const tree = [];
  const visit = (pid) => {
    if (!names.has(pid)) return;
    tree.push({ pid, comm: names.get(pid) });
    for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(rootPid);
  return tree;
}

function rollup(pid) {
  const text = readOr(`/proc/${pid}/smaps_rollup`, "");
  const kilobytes = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
  return { pss: kilobytes("Pss"), private: kilobytes("Private_Clean") + kilobytes("Private_Dirty") };
}

// PSS of the whole tree in kB, and per process. PSS splits a shared page
// among all processes that map it, also those of other programs on the
// machine (another WebKit or Chromium shares their libraries), so the sum of
// private memory (USS) is given too: it does not move with what else runs.
export function treeMemory(rootPid) {
  const processes = treeOf(rootPid).map((process) => ({ ...process, ...rollup(process.pid) }));
  const sum = (key) => processes.reduce((total, process) => total + process[key], 0);
  return { pss: sum("pss"), uss: sum("private"), processes };
}

const programFileKey = "(program file)";

// What one mapping of /proc/<pid>/smaps holds, named so that two programs
// compare: the program file itself is "(program file)", a library goes by its
// file name and part, and anonymous memory by what glibc uses it for.
function mappingName(mapping, previous, programFile) {
  const { start, perms, path } = mapping;
  const part = { "r-xp": "code", "r--p": "read-only data", "rw-p": "data" }[perms] ?? perms;
  if (path === programFile) return `${programFileKey} ${part}`;
  if (path.startsWith("/")) return `${path.slice(path.lastIndexOf("/") + 1)} ${part}`;
  if (path) return path; // [heap], [stack], [vdso], ...
  // A thread's heap (malloc arena) starts on a 64 MB boundary; a thread stack
  // lies right above its one-page guard.
  if (perms === "rw-p" && start % (64n << 20n) === 0n) return "anonymous: malloc arenas of threads";
  const guarded = previous && !previous.path && previous.perms === "---p" && previous.end === start && previous.end - previous.start === 4096n;
  if (perms === "rw-p" && guarded) return "anonymous: thread stacks";
  return `anonymous ${perms}`;
}

// Private memory of one process in kB, by mapping and in total. Dirty pages
// (heap, stacks, relocated library data) are the process's own whatever else
// runs; a clean page (code, read-only data) counts as private only while no
// other process maps the same file, so that part swings with what else runs
// on the machine: another WebKit window's process makes the web engine's
// code shared, and private clean memory drops by megabytes.
export function privateMemory(pid) {
  const text = readOr(`/proc/${pid}/smaps`, "");
  let programFile = "";
  try {
    programFile = readlinkSync(`/proc/${pid}/exe`);
  } catch {
    // the process has ended: no mappings either
  }
  const byMapping = new Map();
  const files = new Set();
  const cleanByFile = new Map(); // private clean pages; the program file under programFileKey
  const residentCleanByFile = new Map(); // the same with the pages other processes share
  let mapping = null;
  let previous = null;
  let dirty = 0;
  let clean = 0;
  for (const line of text.split("\n")) {
    const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/);
    if (head) {
      previous = mapping;
      mapping = { start: BigInt(`0x${head[1]}`), end: BigInt(`0x${head[2]}`), perms: head[3], path: head[4] };
      mapping.name = mappingName(mapping, previous, programFile);
      mapping.file = mapping.path === programFile ? programFileKey : mapping.path.startsWith("/") ? mapping.path : "";
      if (mapping.file) files.add(mapping.file);
      continue;
    }
    const field = line.match(/^(Private|Shared)_(Clean|Dirty):\s+(\d+) kB/);
    if (!field || !mapping) continue;
    const kilobytes = Number(field[3]);
    const add = (map, key) => map.set(key, (map.get(key) ?? 0) + kilobytes);
    if (field[2] === "Clean") add(residentCleanByFile, mapping.file);
    if (field[1] === "Shared") continue;
    if (field[2] === "Dirty") dirty += kilobytes;
    else {
      clean += kilobytes;
      add(cleanByFile, mapping.file);
    }
    add(byMapping, mapping.name);
  }
  return { dirty, clean, total: dirty + clean, byMapping, files, cleanByFile, residentCleanByFile };
}

// What a process holds for itself alone, in kB, from privateMemory: every
// dirty page, and the clean pages of its own program file (code, read-only
// data) and of anonymous memory. A library's clean pages are left out: they
// are the page cache of that library, shared by every process that loads it,
// and count as private only while no other process on the machine maps the
// file, which swings the private figure by megabytes from run to run (another
// WebKit window makes the web engine's code shared).
export function ownMemory(memory) {
  return memory.dirty + (memory.cleanByFile.get(programFileKey) ?? 0) + (memory.cleanByFile.get("") ?? 0);
}

// The clean pages of libraries that `memory`'s process maps and `other`'s does
// not, in kB: all that are resident, and those of them that no third process
// shares at the moment.
export function librariesOnlyItLoads(memory, other) {
  const only = (map) =>
    [...map].filter(([file]) => file.startsWith("/") && !other.files.has(file)).reduce((sum, [, kilobytes]) => sum + kilobytes, 0);
  return { resident: only(memory.residentCleanByFile), private: only(memory.cleanByFile) };
}

// One live thread: its name, its CPU time in ms to the nanosecond (a thread
// woken by a blinking caret runs well under one 10 ms tick at a time, so ticks
// would round most of it away), and how often it went to sleep and woke again.
function threadSample(pid, tid) {
  const text = readOr(`/proc/${pid}/task/${tid}/stat`, null);
  const schedstat = readOr(`/proc/${pid}/task/${tid}/schedstat`, null);
  const status = readOr(`/proc/${pid}/task/${tid}/status`, null);
  if (!text || !schedstat || !status) return null;
  return {
    thread: statFields(text).comm,
    ms: Number(schedstat.split(" ")[0]) / 1e6,
    wakeups: Number(status.match(/^voluntary_ctxt_switches:\s+(\d+)/m)?.[1] ?? 0),
  };
}

// CPU milliseconds used so far: by each process of the tree (its threads,
// also those that ended, and its children that ended), keyed by pid, and by
// each live thread, keyed by "pid/tid", for telling where the time goes.
export function cpuSample(rootPid) {
  const processes = new Map();
  const threads = new Map();
  for (const { pid, comm } of treeOf(rootPid)) {
    const own = readOr(`/proc/${pid}/stat`, null);
    if (!own) continue;
    const { fields } = statFields(own);
    const ticks = fields.slice(11, 15).reduce((sum, field) => sum + Number(field), 0); // utime stime cutime cstime
    processes.set(pid, { process: comm, ms: (ticks * 1000) / ticksPerSecond });
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      const thread = threadSample(pid, tid);
      if (thread) threads.set(`${pid}/${tid}`, { process: comm, ...thread });
    }
  }
  return { processes, threads };
}

function usedBetween(before, after) {
  const used = [];
  for (const [key, now] of after) {
    const earlier = before.get(key);
    const ms = now.ms - (earlier?.ms ?? 0);
    const wakeups = now.wakeups === undefined ? undefined : now.wakeups - (earlier?.wakeups ?? 0);
    if (ms > 0 || wakeups > 0) used.push({ ...now, ms, wakeups });
  }
  return used.sort((a, b) => b.ms - a.ms);
}

// The CPU used between two samples: the tree's total, by process, and the
// busiest threads with their wake-ups.
export function cpuBetween(before, after) {
  const processes = usedBetween(before.processes, after.processes);
  return {
    ms: processes.reduce((sum, entry) => sum + entry.ms, 0),
    processes,
    threads: usedBetween(before.threads, after.threads),
  };
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
