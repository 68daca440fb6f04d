'use strict';
// Session-log token scan: sums the token usage that the gateway recorded in
// its per-agent session logs, by calendar day in this host's time zone, and
// prints one line of JSON: {"today":T,"yesterday":Y,"total":A}, or three
// nulls when no usable record was found.
//
// The application runs this file unchanged with `node -e` on this machine and,
// quoted twice, on remote hosts; it must stay self-contained (Node's own
// modules only). Required as a module (by its tests) it runs nothing and
// exports its functions.

const fs = require('fs');
const os = require('os');
const path = require('path');

const LEGACY_STATE_FOLDERS = ['.tarquell', '.pemfrey', '.ulvessa'];
const READ_CHUNK_BYTES = 64 * 1024;
const LINE_FEED = 0x0a;

function textOf(value) {
  return typeof value === 'string' ? value.trim() : '';
}

function startsWithTildeSeparator(value) {
  return value.startsWith('~/') || value.startsWith('~\\');
}

function homeFolder(env) {
  const fallback = textOf(env.HOME) || textOf(env.USERPROFILE) || os.homedir();
  const configured = textOf(env.QUORVANE_HOME);
  if (!configured) return fallback;
  if (configured === '~' || startsWithTildeSeparator(configured)) return fallback + configured.slice(1);
  return configured;
}

function userPath(value, home) {
  let trimmed = textOf(value);
  if (!trimmed) return '';
  if (trimmed === '~' || startsWithTildeSeparator(trimmed)) trimmed = home + trimmed.slice(1);
  return path.resolve(trimmed);
}

function isFolder(candidate) {
  try {
    return fs.statSync(candidate).isDirectory();
  } catch (error) {
    return false;
  }
}

function stateFolder(env, folderExists = isFolder) {
  const home = homeFolder(env);
  const configured = textOf(env.QUORVANE_STATE_DIR) || textOf(env.TARQUELL_STATE_DIR);
  if (configured) return userPath(configured, home);
  const primary = path.join(home, '.quorvane');
  if (folderExists(primary)) return primary;
  for (const legacy of LEGACY_STATE_FOLDERS) {
    const candidate = path.join(home, legacy);
    if (folderExists(candidate)) return candidate;
  }
  return primary;
}

function dayKey(moment) {
  const month = String(moment.getMonth() + 1).padStart(2, '0');
  const day = String(moment.getDate()).padStart(2, '0');
  return `${moment.getFullYear()}-${month}-${day}`;
}

// Yesterday is the calendar day before today: on the days the clocks change,
// "24 hours ago" can still be today, or already the day before yesterday.
function dayKeys(now) {
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12);
  return { today: dayKey(now), yesterday: dayKey(yesterday) };
}

function isObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function firstFiniteNumber(container, names) {
  for (const name of names) {
    const value = container[name];
    if (typeof value === 'number' && Number.isFinite(value)) return value;
  }
  return undefined;
}

function usageQuantities(usage) {
  let cacheRead = firstFiniteNumber(usage, ['cacheRead', 'cache_read', 'cache_read_input_tokens', 'cached_tokens']);
  if (cacheRead === undefined && isObject(usage.prompt_tokens_details)) {
    cacheRead = firstFiniteNumber(usage.prompt_tokens_details, ['cached_tokens']);
  }
  return {
    input: firstFiniteNumber(usage, ['input', 'inputTokens', 'input_tokens', 'promptTokens', 'prompt_tokens']),
    output: firstFiniteNumber(usage, ['output', 'outputTokens', 'output_tokens', 'completionTokens', 'completion_tokens']),
    cacheRead,
    cacheWrite: firstFiniteNumber(usage, ['cacheWrite', 'cache_write', 'cache_creation_input_tokens']),
    total: firstFiniteNumber(usage, ['total', 'totalTokens', 'total_tokens']),
  };
}

// Milliseconds since the epoch for numbers written in seconds or milliseconds.
function millisFromNumber(number) {
  if (number > 1e12) return number;
  if (number > 1e9) return number * 1000;
  return number;
}

function momentOf(value) {
  let millis;
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return undefined;
    millis = millisFromNumber(value);
  } else if (typeof value === 'string') {
    const trimmed = value.trim();
    if (!trimmed) return undefined;
    millis = /^[0-9]+$/.test(trimmed) ? millisFromNumber(Number(trimmed)) : Date.parse(trimmed);
  } else {
    return undefined;
  }
  const moment = new Date(millis);
  return Number.isNaN(moment.getTime()) ? undefined : moment;
}

function recordMoment(record, message) {
  for (const holder of [record, message]) {
    for (const name of ['timestamp', 'ts', 'createdAt', 'updatedAt']) {
      const moment = momentOf(holder[name]);
      if (moment) return moment;
    }
  }
  return undefined;
}

// The tokens and moment of one log line, or undefined when it does not count.
function countedUsage(line) {
  const trimmed = line.trim();
  if (!trimmed) return undefined;
  let record;
  try {
    record = JSON.parse(trimmed);
  } catch (error) {
    return undefined;
  }
  if (!isObject(record) || !isObject(record.message)) return undefined;
  const message = record.message;
  if (message.role !== 'assistant' && message.role !== 'user') return undefined;
  const usage = message.usage === undefined || message.usage === null ? record.usage : message.usage;
  if (!isObject(usage)) return undefined;
  const quantities = usageQuantities(usage);
  if (Object.values(quantities).every((quantity) => quantity === undefined)) return undefined;
  const moment = recordMoment(record, message);
  if (!moment) return undefined;
  const tokens = quantities.total !== undefined
    ? quantities.total
    : (quantities.input || 0) + (quantities.output || 0) + (quantities.cacheRead || 0) + (quantities.cacheWrite || 0);
  return { tokens, moment };
}

function newSums() {
  return { today: 0, yesterday: 0, total: 0, found: false };
}

function addLine(sums, keys, line) {
  const counted = countedUsage(line);
  if (!counted) return;
  const key = dayKey(counted.moment);
  sums.total += counted.tokens;
  if (key === keys.today) sums.today += counted.tokens;
  if (key === keys.yesterday) sums.yesterday += counted.tokens;
  sums.found = true;
}

// Calls onLine for every line of the file, reading it in chunks so that a
// large log is never held whole. Lines are split as bytes (a line feed byte is
// never part of a longer UTF-8 sequence) and each is decoded once, when it
// ends: only new bytes are searched for line ends, so a line of many chunks
// costs time linear in its length. Throws when the file cannot be read.
function forEachLine(file, onLine) {
  const descriptor = fs.openSync(file, 'r');
  try {
    const buffer = Buffer.alloc(READ_CHUNK_BYTES);
    let pieces = [];  // the bytes of the unfinished line
    for (;;) {
      const count = fs.readSync(descriptor, buffer, 0, buffer.length, null);
      if (count === 0) break;
      const chunk = buffer.subarray(0, count);
      let start = 0;
      for (let end = chunk.indexOf(LINE_FEED); end !== -1; end = chunk.indexOf(LINE_FEED, start)) {
        pieces.push(chunk.subarray(start, end));
        onLine(Buffer.concat(pieces).toString('utf8'));
        pieces = [];
        start = end + 1;
      }
      // Copied: the buffer is read into again.
      if (start < count) pieces.push(Buffer.from(chunk.subarray(start)));
    }
    if (pieces.length > 0) onLine(Buffer.concat(pieces).toString('utf8'));
  } finally {
    fs.closeSync(descriptor);
  }
}

function listFolder(folder) {
  return fs.readdirSync(folder, { withFileTypes: true }).map((entry) => ({
    name: entry.name,
    isFolder: entry.isDirectory(),
    isFile: entry.isFile(),
  }));
}

const nodeFiles = { listFolder, forEachLine };

// The sums over every session log below `state`, or null when the agents
// folder cannot be listed. A log that cannot be read is left out; the others
// still count.
function scanSessionLogs(state, now, files = nodeFiles) {
  let agents;
  try {
    agents = files.listFolder(path.join(state, 'agents'));
  } catch (error) {
    return null;
  }
  const keys = dayKeys(now);
  const sums = newSums();
  for (const agent of agents) {
    if (!agent.isFolder) continue;
    const sessions = path.join(state, 'agents', agent.name, 'sessions');
    let logs;
    try {
      logs = files.listFolder(sessions);
    } catch (error) {
      continue;
    }
    for (const log of logs) {
      if (!log.isFile || !log.name.endsWith('.jsonl')) continue;
      try {
        files.forEachLine(path.join(sessions, log.name), (line) => addLine(sums, keys, line));
      } catch (error) {
        continue;
      }
    }
  }
  return sums;
}

function outputLine(sums) {
  if (!sums || !sums.found) return JSON.stringify({ today: null, yesterday: null, total: null });
  return JSON.stringify({ today: sums.today, yesterday: sums.yesterday, total: sums.total });
}

function main() {
  try {
    const sums = scanSessionLogs(stateFolder(process.env), new Date());
    process.stdout.write(outputLine(sums) + '\n');
  } catch (error) {
    process.stderr.write(String((error && error.stack) || error) + '\n');
    process.exitCode = 1;
  }
}

if (require.main === undefined || require.main === module) {
  main();
} else {
  module.exports = {
    countedUsage,
    dayKey,
    dayKeys,
    homeFolder,
    momentOf,
    outputLine,
    scanSessionLogs,
    stateFolder,
    userPath,
  };
}
