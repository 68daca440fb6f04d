import enUS from './tables/en-US.json';
import fallbackZhCN from './tables/fallback.zh-CN.json';
import zhCN from './tables/zh-CN.json';

export type UiLanguage = 'en-US' | 'zh-CN';

// Maps rather than the parsed objects: a text such as "constructor" or
// "__proto__" must not find an inherited member of Object.prototype.
const tables: Record<UiLanguage, ReadonlyMap<string, string>> = {
  'en-US': new Map(Object.entries(enUS)),
  'zh-CN': new Map(Object.entries(zhCN)),
};

// Screens and native messages often hand over the English text of a key
// instead of the key, so Chinese falls back from every app key's English text
// to its Chinese one. Catalog keys stay out: most of their Chinese rows are
// the English itself, and "Password" of a channel field must not undo the
// Chinese of app.password. The explicit phrases come last and win: "Error"
// as a status word reads differently from the key app.error.
const fallbackZh: ReadonlyMap<string, string> = new Map([
  ...[...tables['en-US']].flatMap(([key, english]): [string, string][] => {
    const chinese = tables['zh-CN'].get(key);
    return chinese === undefined || !key.startsWith('app.') ? [] : [[english, chinese]];
  }),
  ...Object.entries(fallbackZhCN),
]);

const CLOUD_VPS_PLACES: ReadonlyMap<string, string> = new Map([
  ['Tokyo', '东京'],
  ['NY', '纽约'],
  ['New', '新节点'],
]);

const LOGICAL_CORES = /^(\d+)\s+logical cores$/;
// The native system information's shapes: a processor with its core count,
// memory and disk sizes, each size "<n>.<d> GB" or "<n>.<d> TB".
const SIZE = String.raw`\d+(?:\.\d+)? [GT]B`;
const BRAND_AND_CORES = /^(.+) \((\d+) logical cores\)$/;
const MEMORY = new RegExp(`^(${SIZE}) total(?: / (${SIZE}) available)?$`);
const STORAGE = new RegExp(`^(${SIZE}) free / (${SIZE}) total$`);
const INSTALL_FAILED = /^\[installer\] Install failed \(exit code: (-?\d+|unknown)\)\.$/;
// The native installer's own lines, which name the step by its English label.
const PREPARING_STEP = /^\[installer\] Preparing step (\d+)\/(\d+)\.\.\.$/;
const STEP_STARTED = /^\[installer\] (.+)\.\.\.$/;
const STEP_COMPLETED = /^\[installer\] (.+) completed\.$/;
const REMOTE_STEP_QUIET = /^\[installer\] Remote step is still running with no new output \((\d+)s elapsed\)\.$/;
const AUTO_START_NOT_READY = '[installer] Quorvane was installed, but gateway auto-start is not ready yet: ';
// The skills' status texts that carry a list of what is missing, kept as it came.
const WITH_DETAIL: readonly (readonly [string, string])[] = [
  ['Skill requires credentials/configuration: ', '技能需要凭据或配置：'],
  ['Skill enabled. Please provide credentials/configuration: ', '技能已启用。请提供凭据或配置：'],
  ['Missing requirements: ', '缺少依赖：'],
  [AUTO_START_NOT_READY, '[installer] Quorvane 已安装，但网关的自动启动尚未就绪：'],
];
const REPAIR_COUNTS = /^Security repair applied\. Remaining findings: critical=(\d+), warn=(\d+), info=(\d+)\.$/;

/** Chinese for the installer's lines that name one of its steps or carry figures. */
function installerLineZh(text: string): string | undefined {
  const preparing = PREPARING_STEP.exec(text);
  if (preparing !== null) {
    return `[installer] 正在准备第 ${preparing[1]}/${preparing[2]} 步...`;
  }
  const quiet = REMOTE_STEP_QUIET.exec(text);
  if (quiet !== null) {
    return `[installer] 远程步骤仍在运行，暂无新输出（已过 ${quiet[1]} 秒）。`;
  }
  // A step's label has its Chinese among the phrases ("Environment check": "检查环境").
  const completed = STEP_COMPLETED.exec(text);
  const completedLabel = completed === null ? undefined : fallbackZh.get(completed[1]);
  if (completedLabel !== undefined) {
    return `[installer] ${completedLabel}已完成。`;
  }
  const started = STEP_STARTED.exec(text);
  const startedLabel = started === null ? undefined : fallbackZh.get(started[1]);
  return startedLabel === undefined ? undefined : `[installer] ${startedLabel}...`;
}

/** Chinese for the texts that instance records and system information build at run time. */
function patternZh(text: string): string | undefined {
  if (text.startsWith('Local Node ')) {
    return `本地节点 ${text.slice('Local Node '.length)}`;
  }
  if (text.startsWith('Cloud VPS - ')) {
    const rest = text.slice('Cloud VPS - '.length);
    return `云端 VPS - ${CLOUD_VPS_PLACES.get(rest) ?? rest}`;
  }
  if (text === 'Unknown') {
    return '未知';
  }
  const cores = LOGICAL_CORES.exec(text);
  if (cores !== null) {
    return `${cores[1]} 逻辑核心`;
  }
  const brand = BRAND_AND_CORES.exec(text);
  if (brand !== null) {
    return `${brand[1]}（${brand[2]} 逻辑核心）`;
  }
  const memory = MEMORY.exec(text);
  if (memory !== null) {
    return memory[2] === undefined ? `总计 ${memory[1]}` : `总计 ${memory[1]} / 可用 ${memory[2]}`;
  }
  const storage = STORAGE.exec(text);
  if (storage !== null) {
    return `可用 ${storage[1]} / 总计 ${storage[2]}`;
  }
  // The installation step's failure line carries the run's exit code.
  const failed = INSTALL_FAILED.exec(text);
  if (failed !== null) {
    return `[installer] 安装失败（退出码：${failed[1] === 'unknown' ? '未知' : failed[1]}）。`;
  }
  const counts = REPAIR_COUNTS.exec(text);
  if (counts !== null) {
    return `安全修复已应用。剩余问题：严重 ${counts[1]}，警告 ${counts[2]}，提示 ${counts[3]}。`;
  }
  const detailed = WITH_DETAIL.find(([english]) => text.startsWith(english));
  if (detailed !== undefined) {
    return `${detailed[1]}${text.slice(detailed[0].length)}`;
  }
  return installerLineZh(text);
}

/**
 * The one text lookup of the front end: a key ("app.…", "catalog.…") or an
 * English phrase in, the text to show out. Never fails: an unknown text shows
 * as it is, so a missing entry is visible instead of blank.
 */
export function translate(text: string, language: UiLanguage): string {
  const own = tables[language].get(text);
  if (own !== undefined) {
    return own;
  }
  if (language === 'en-US') {
    return text;
  }
  return fallbackZh.get(text) ?? patternZh(text) ?? text;
}

/** The keys of one language table, for checks that the tables stay complete. */
export function tableKeys(language: UiLanguage): string[] {
  return [...tables[language].keys()];
}
