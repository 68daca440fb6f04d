'use strict';
// The session-log token scan's rules (run by ctest as `node --test`).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const scan = require(path.join(__dirname, '..', '..', 'dashboard', 'scripts', 'session_log_token_scan.js'));

const noon = new Date(2026, 2, 15, 12, 0, 0);  // local time

function line(record) {
  return JSON.stringify(record);
}

test('which records count and with how many tokens', () => {
  const at = noon.getTime();
  const cases = [
    ['input, output and cache read without a total', { message: { role: 'assistant', usage: { input: 100, output: 50, cacheRead: 25 } }, ts: at }, 175],
    ['a total wins over the parts', { message: { role: 'user', usage: { input: 100, output: 50, totalTokens: 400 } }, ts: at }, 400],
    ['usage beside the message', { message: { role: 'assistant' }, usage: { prompt_tokens: 7, completion_tokens: 3 }, ts: at }, 10],
    ['a null usage in the message falls back to the record', { message: { role: 'assistant', usage: null }, usage: { total: 9 }, ts: at }, 9],
    ['cached tokens inside prompt_tokens_details', { message: { role: 'assistant', usage: { input: 1, prompt_tokens_details: { cached_tokens: 4 } } }, ts: at }, 5],
    ['the first finite number of a quantity', { message: { role: 'assistant', usage: { input: 'x', inputTokens: 6 } }, ts: at }, 6],
    ['a system message', { message: { role: 'system', usage: { total: 5 } }, ts: at }, undefined],
    ['no message', { usage: { total: 5 }, ts: at }, undefined],
    ['no time stamp', { message: { role: 'assistant', usage: { total: 5 } } }, undefined],
    ['no quantity at all', { message: { role: 'assistant', usage: { other: 5 } }, ts: at }, undefined],
    ['usage that is not an object', { message: { role: 'assistant', usage: 5 }, ts: at }, undefined],
  ];
  for (const [name, record, tokens] of cases) {
    const counted = scan.countedUsage(line(record));
    assert.equal(counted && counted.tokens, tokens, name);
  }
  assert.equal(scan.countedUsage('not json'), undefined);
  assert.equal(scan.countedUsage('   '), undefined);
  assert.equal(scan.countedUsage('[1,2]'), undefined);
});

test('time stamps in seconds, milliseconds, digits and date texts', () => {
  const millis = noon.getTime();
  const seconds = Math.floor(millis / 1000);
  assert.equal(scan.momentOf(millis).getTime(), millis);
  assert.equal(scan.dayKey(scan.momentOf(seconds)), scan.dayKey(noon));
  assert.equal(scan.momentOf(String(seconds)).getTime(), seconds * 1000);
  assert.equal(scan.momentOf(5000).getTime(), 5000);
  assert.equal(scan.momentOf(' 2026-03-15T12:00:00Z ').getTime(), Date.UTC(2026, 2, 15, 12));
  for (const unread of ['', '  ', 'yesterday', null, true, {}, Infinity, NaN, 1e300]) {
    assert.equal(scan.momentOf(unread), undefined, String(unread));
  }
  // The record's own fields come before the message's.
  const counted = scan.countedUsage(line({ message: { role: 'assistant', usage: { total: 1 }, ts: millis }, createdAt: 'bad', updatedAt: seconds }));
  assert.equal(counted.moment.getTime(), seconds * 1000);
});

test('yesterday is the previous calendar day', () => {
  assert.deepEqual(scan.dayKeys(new Date(2026, 2, 1, 0, 30)), { today: '2026-03-01', yesterday: '2026-02-28' });
  assert.deepEqual(scan.dayKeys(new Date(2026, 0, 1, 23, 59)), { today: '2026-01-01', yesterday: '2025-12-31' });
  assert.deepEqual(scan.dayKeys(new Date(2024, 2, 1, 12)), { today: '2024-03-01', yesterday: '2024-02-29' });
});

test('home and state folders', () => {
  const home = '/home/u';
  const cases = [
    ['state dir beats everything', { HOME: home, QUORVANE_STATE_DIR: '/srv/state' }, () => false, '/srv/state'],
    ['blank state dir gives way to the legacy variable with a tilde', { HOME: home, QUORVANE_STATE_DIR: '  ', TARQUELL_STATE_DIR: '~/st' }, () => false, '/home/u/st'],
    ['QUORVANE_HOME with a tilde', { HOME: home, QUORVANE_HOME: '~/qh' }, (p) => p === '/home/u/qh/.quorvane', '/home/u/qh/.quorvane'],
    ['USERPROFILE when HOME is blank', { HOME: ' ', USERPROFILE: '/users/w' }, () => true, '/users/w/.quorvane'],
    ['first legacy folder that exists', { HOME: home }, (p) => p.endsWith('.pemfrey') || p.endsWith('.ulvessa'), '/home/u/.pemfrey'],
    ['nothing exists', { HOME: home }, () => false, '/home/u/.quorvane'],
  ];
  for (const [name, env, exists, expected] of cases) {
    assert.equal(scan.stateFolder(env, exists), expected, name);
  }
});

function fakeFiles(tree, unreadable = new Set()) {
  return {
    listFolder(folder) {
      const entry = tree[folder];
      if (!entry || typeof entry === 'string') throw new Error('ENOENT ' + folder);
      return Object.keys(entry).map((name) => ({
        name,
        isFolder: typeof entry[name] === 'object',
        isFile: typeof entry[name] === 'string',
      }));
    },
    forEachLine(file, onLine) {
      if (unreadable.has(file)) throw new Error('EACCES ' + file);
      const folder = path.dirname(file);
      tree[folder][path.basename(file)].split('\n').forEach(onLine);
    },
  };
}

test('the scan over agents and their session logs', () => {
  const at = noon.getTime();
  const before = new Date(2026, 2, 14, 23, 0).getTime();
  const older = new Date(2026, 2, 1).getTime();
  const usage = (total, ts) => line({ message: { role: 'assistant', usage: { total } }, ts });
  const tree = {
    '/s/agents': { a: {}, b: {}, 'stray.jsonl': 'x', c: {} },
    '/s/agents/a/sessions': {
      'one.jsonl': [usage(10, at), '', 'garbage', usage(20, before), usage(40, older)].join('\r\n'),
      'notes.txt': usage(1000, at),
      'locked.jsonl': usage(5000, at),
      'folder.jsonl': {},
    },
    '/s/agents/a/sessions/folder.jsonl': { 'inner.jsonl': usage(7000, at) },
    '/s/agents/b/sessions': { 'two.jsonl': usage(1, at) },
  };
  const sums = scan.scanSessionLogs('/s', noon, fakeFiles(tree, new Set(['/s/agents/a/sessions/locked.jsonl'])));
  assert.equal(scan.outputLine(sums), '{"today":11,"yesterday":20,"total":71}');
  assert.equal(scan.outputLine(scan.scanSessionLogs('/missing', noon, fakeFiles(tree))), '{"today":null,"yesterday":null,"total":null}');
  // Logs without a usable record are no data: nulls, not zeros.
  const empty = { '/e/agents': { a: {} }, '/e/agents/a/sessions': { 'x.jsonl': 'nothing' } };
  assert.equal(scan.outputLine(scan.scanSessionLogs('/e', noon, fakeFiles(empty))), '{"today":null,"yesterday":null,"total":null}');
  // Found records on other days give zeros for today and yesterday.
  const old = { '/o/agents': { a: {} }, '/o/agents/a/sessions': { 'x.jsonl': usage(3, older) } };
  assert.equal(scan.outputLine(scan.scanSessionLogs('/o', noon, fakeFiles(old))), '{"today":0,"yesterday":0,"total":3}');
});

test('real files: lines across read chunks, multi-byte text and a last line without a line feed', () => {
  const fs = require('node:fs');
  const os = require('node:os');
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'scan-test-'));
  try {
    const sessions = path.join(state, 'agents', 'main', 'sessions');
    fs.mkdirSync(sessions, { recursive: true });
    const padding = '汉'.repeat(30000);  // 90 000 bytes: the record crosses a 64 KiB chunk
    const record = (total) => line({ message: { role: 'assistant', usage: { total }, note: padding }, ts: noon.getTime() });
    fs.writeFileSync(path.join(sessions, 's.jsonl'), record(2) + '\n' + record(3));
    assert.equal(scan.outputLine(scan.scanSessionLogs(state, noon)), '{"today":5,"yesterday":0,"total":5}');
  } finally {
    fs.rmSync(state, { recursive: true, force: true });
  }
});

// A log whose one line runs to 64 MiB (a tool's whole output kept in one
// record) once took over half a minute: each chunk read re-split all of the
// unfinished line. The scan may cost a few times what reading the file whole
// and parsing its line costs, no more; both in processor time, measured side
// by side, so a busy machine does not fail it. The other logs still count.
test('a session log of one 64 MiB line is scanned in linear time', () => {
  const fs = require('node:fs');
  const os = require('node:os');
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'scan-test-'));
  const seconds = (work) => {
    const before = process.cpuUsage();
    work();
    const spent = process.cpuUsage(before);
    return (spent.user + spent.system) / 1e6;
  };
  try {
    const sessions = path.join(state, 'agents', 'main', 'sessions');
    fs.mkdirSync(sessions, { recursive: true });
    const at = noon.getTime();
    const huge = path.join(sessions, 'huge.jsonl');
    fs.writeFileSync(huge, line({ message: { role: 'assistant', usage: { total: 7 }, content: 'x'.repeat(64 * 1024 * 1024) }, ts: at }));
    fs.writeFileSync(path.join(sessions, 'small.jsonl'), line({ message: { role: 'user', usage: { total: 5 } }, ts: at }) + '\n');

    const floor = seconds(() => JSON.parse(fs.readFileSync(huge).toString('utf8').trim()));
    let sums;
    const spent = seconds(() => { sums = scan.scanSessionLogs(state, noon); });
    assert.equal(scan.outputLine(sums), '{"today":12,"yesterday":0,"total":12}');
    assert.ok(spent < 2 || spent < 5 * floor, `the scan took ${spent} s of processor time; reading and parsing the file whole took ${floor} s`);
  } finally {
    fs.rmSync(state, { recursive: true, force: true });
  }
});
