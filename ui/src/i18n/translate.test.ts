import { describe, expect, it } from 'vitest';

import { appKeyFor, readUiLanguage, tableKeys, translate, UI_LANGUAGE_KEY, type UiLanguage } from '.';
import enUS from './tables/en-US.json';
import zhCN from './tables/zh-CN.json';

describe('translate', () => {
  it.each<[string, string, UiLanguage, string]>([
    ['a key in English', 'app.about', 'en-US', 'About'],
    ['a key in Chinese', 'app.about', 'zh-CN', '关于'],
    ['a missing key in English shows the key', 'app.no_such_key', 'en-US', 'app.no_such_key'],
    ['a missing key in Chinese shows the key', 'app.no_such_key', 'zh-CN', 'app.no_such_key'],
    ['an English phrase stays English', 'Type', 'en-US', 'Type'],
    ['an English phrase finds the fallback table', 'Type', 'zh-CN', '类型'],
    ['"Error" as a status word', 'Error', 'zh-CN', '异常'],
    ['the key app.error', 'app.error', 'zh-CN', '错误'],
    ['"ACTIVE" as a phrase', 'ACTIVE', 'zh-CN', '活动'],
    ['the key app.active', 'app.active', 'zh-CN', '当前'],
    ['the English text of a key falls back to its Chinese', 'Tessiks Manager', 'zh-CN', 'Tessik 管理'],
    ['a native message with a fallback entry', 'OAuth login completed.', 'zh-CN', 'OAuth 登录已完成。'],
    ['an untranslated row stays English in Chinese', 'catalog.channel_provider.slack.field.signingsecret.label', 'zh-CN', 'Signing Secret'],
    ['a local node title', 'Local Node 03', 'zh-CN', '本地节点 03'],
    ['a lower-case local node title is no pattern', 'local node 3', 'zh-CN', 'local node 3'],
    ['a local node title in English', 'Local Node 03', 'en-US', 'Local Node 03'],
    ['a cloud title with a known place', 'Cloud VPS - NY', 'zh-CN', '云端 VPS - 纽约'],
    ['a cloud title named Tokyo', 'Cloud VPS - Tokyo', 'zh-CN', '云端 VPS - 东京'],
    ['a cloud title named New', 'Cloud VPS - New', 'zh-CN', '云端 VPS - 新节点'],
    ['a cloud title with a number', 'Cloud VPS - 03', 'zh-CN', '云端 VPS - 03'],
    ['Unknown', 'Unknown', 'zh-CN', '未知'],
    ['Unknown in English', 'Unknown', 'en-US', 'Unknown'],
    ['a core count', '16 logical cores', 'zh-CN', '16 逻辑核心'],
    ['a core count in English', '16 logical cores', 'en-US', '16 logical cores'],
    ['"logical cores" without a number', 'logical cores', 'zh-CN', 'logical cores'],
    ['a core count with text before it', 'about 16 logical cores', 'zh-CN', 'about 16 logical cores'],
    ['a processor with its core count', 'AMD EPYC 7B13 (8 logical cores)', 'zh-CN', 'AMD EPYC 7B13（8 逻辑核心）'],
    ['a processor with its core count in English', 'AMD EPYC 7B13 (8 logical cores)', 'en-US', 'AMD EPYC 7B13 (8 logical cores)'],
    ['a processor whose brand has brackets', 'Intel(R) Xeon(R) (2 logical cores)', 'zh-CN', 'Intel(R) Xeon(R)（2 逻辑核心）'],
    ['memory with its available part', '23.5 GB total / 20.3 GB available', 'zh-CN', '总计 23.5 GB / 可用 20.3 GB'],
    ['memory without an available part', '16.0 GB total', 'zh-CN', '总计 16.0 GB'],
    ['memory in English', '23.5 GB total / 20.3 GB available', 'en-US', '23.5 GB total / 20.3 GB available'],
    ['a disk whose sizes pick their own units', '200.0 GB free / 1.0 TB total', 'zh-CN', '可用 200.0 GB / 总计 1.0 TB'],
    ['a disk in English', '72.8 GB free / 252.0 GB total', 'en-US', '72.8 GB free / 252.0 GB total'],
    ['a size shape with other words around it', 'about 16.0 GB total', 'zh-CN', 'about 16.0 GB total'],
    ['a size shape without its unit', '16.0 total / 5.5 available', 'zh-CN', '16.0 total / 5.5 available'],
    ['an empty text in English', '', 'en-US', ''],
    ['an empty text in Chinese', '', 'zh-CN', ''],
    ['a name of Object.prototype in English', 'constructor', 'en-US', 'constructor'],
    ['a name of Object.prototype in Chinese', '__proto__', 'zh-CN', '__proto__'],
    ['an install failure with its exit code', '[installer] Install failed (exit code: 3).', 'zh-CN', '[installer] 安装失败（退出码：3）。'],
    ['an install failure without a code', '[installer] Install failed (exit code: unknown).', 'zh-CN', '[installer] 安装失败（退出码：未知）。'],
    ['an install failure in English', '[installer] Install failed (exit code: 3).', 'en-US', '[installer] Install failed (exit code: 3).'],
    ['the installer preparing a step', '[installer] Preparing step 1/6...', 'zh-CN', '[installer] 正在准备第 1/6 步...'],
    ['the installer starting a step', '[installer] Environment check...', 'zh-CN', '[installer] 检查环境...'],
    ['the installer ending a step', '[installer] Quorvane core installation completed.', 'zh-CN', '[installer] 安装 Quorvane 主文件已完成。'],
    ['a quiet remote step', '[installer] Remote step is still running with no new output (30s elapsed).', 'zh-CN', '[installer] 远程步骤仍在运行，暂无新输出（已过 30 秒）。'],
    ['an unknown step name stays as it came', '[installer] Fetching the moon...', 'zh-CN', '[installer] Fetching the moon...'],
    ['the installer preparing a step in English', '[installer] Preparing step 1/6...', 'en-US', '[installer] Preparing step 1/6...'],
    ['a skill ready', 'Skill is enabled and ready.', 'zh-CN', '技能已启用并就绪。'],
    ['a skill the gateway does not have', 'Skill not found in this Quorvane runtime.', 'zh-CN', '在此 Quorvane 运行环境中未找到该技能。'],
    ['a skill missing what it needs keeps the list', 'Missing requirements: bins: jq; env: API_KEY', 'zh-CN', '缺少依赖：bins: jq; env: API_KEY'],
    ['a repair with its counts', 'Security repair applied. Remaining findings: critical=0, warn=2, info=5.', 'zh-CN', '安全修复已应用。剩余问题：严重 0，警告 2，提示 5。'],
    ['a repair whose findings are unknown', 'Security repair ran, but the remaining findings could not be read.', 'zh-CN', '安全修复已运行，但无法读取剩余的问题。'],
  ])('%s', (_, text, language, expected) => {
    expect(translate(text, language)).toBe(expected);
  });

  it.each<[string, string, string]>([
    ['app.cloud_server_ip_already_has_quorvane_installed_initial_setup_will_be_skipped_and_you_will_enter_the_management_dashboard_directly', '{ip}', '{ip}'],
    ['app.remote_model_auth_via_ssh_tunnel_step_1', '{callbackUrl}', '{callbackUrl}'],
    ['A local tessik named "{existing}" already exists.', '{existing}', '{existing}'],
    ['Select OK to rename it to "{next}".', '{next}', '{next}'],
  ])('keeps the placeholder of %s in both languages for the caller to fill', (text, en, zh) => {
    expect(translate(text, 'en-US')).toContain(en);
    expect(translate(text, 'zh-CN')).toContain(zh);
  });
});

describe('the language tables', () => {
  it('hold the same keys in both languages', () => {
    expect(tableKeys('zh-CN').sort()).toEqual(tableKeys('en-US').sort());
  });

  it.each<[UiLanguage, Record<string, string>]>([
    ['en-US', enUS],
    ['zh-CN', zhCN],
  ])('%s has no empty text', (_, table) => {
    expect(Object.entries(table).filter(([, text]) => text.trim() === '')).toEqual([]);
  });

  it('hold every key that the source uses', () => {
    const sources = import.meta.glob<string>(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}'], {
      query: '?raw',
      import: 'default',
      eager: true,
    });
    const used = new Set(
      Object.values(sources).flatMap((text) =>
        [...text.matchAll(/['"`]((?:app|catalog)\.[a-z0-9_.]+)['"`]/g)].map((match) => match[1]),
      ),
    );

    expect(used.size).toBeGreaterThan(10);
    expect([...used].filter((key) => !Object.hasOwn(enUS, key))).toEqual([]);
  });

  // These keys were named before their English text was settled; every other
  // key is the slug of its text, which catches a text that drifted from its key.
  const NAMED_APART_FROM_TEXT = new Set([
    'app.add_your_first_channel_to_start_receiving_messages',
    'app.channel_card_click_to_edit_details',
    'app.channel_conversation_id',
    'app.for_support_contact_support_brennic_app',
    'app.manage_provider_authentication_and_enabled_models',
    'app.manual_security_repair_notice',
    'app.plus_add_new_tessiks',
    'app.remote_model_auth_via_ssh_tunnel',
    'app.remote_model_auth_via_ssh_tunnel_key_note',
    'app.remote_model_auth_via_ssh_tunnel_step_1',
    'app.remote_model_auth_via_ssh_tunnel_step_2',
    'app.remote_model_auth_via_ssh_tunnel_step_3',
    'app.security_auto_fix_title',
    'app.security_auto_fix_warning',
    'app.select_a_model_provider_then_configure_credentials_and_models_to_add',
    'app.updated_default_model',
    'app.waiting_for_oauth_authorization_in_local_browser',
    'app.weixin_generating_qr_hint',
    'app.weixin_inline_login_hint',
    'app.weixin_inline_login_timeout',
    'app.weixin_remote_install_wait_hint',
    'app.weixin_terminal_fallback_hint',
    'app.weixin_waiting_for_console_output',
  ]);

  it('name every other app key after its English text', () => {
    const drifted = Object.entries(enUS).filter(
      ([key, text]) =>
        key.startsWith('app.') &&
        !NAMED_APART_FROM_TEXT.has(key) &&
        key !== appKeyFor(text) &&
        key !== `${appKeyFor(text)}_2`,
    );
    expect(drifted).toEqual([]);
  });
});

describe('readUiLanguage', () => {
  it.each<[string, string | null, UiLanguage]>([
    ['nothing stored', null, 'en-US'],
    ['Chinese stored', 'zh-CN', 'zh-CN'],
    ['English stored', 'en-US', 'en-US'],
    ['another language', 'fr-FR', 'en-US'],
    ['a code in other case', 'ZH-cn', 'en-US'],
    ['an empty value', '', 'en-US'],
  ])('%s starts in %s', (_, stored, expected) => {
    if (stored !== null) {
      window.localStorage.setItem(UI_LANGUAGE_KEY, stored);
    }
    expect(readUiLanguage()).toBe(expected);
  });
});
