// The journeys of the window test: run in the real page by journey_module.cpp
// as the body of an async function, with the arguments `journey` (which one)
// and `params` (a JSON text from window_journeys.py).
//
// It uses the window as a user does: it finds what a user sees (roles, names,
// visible English texts, the screens' data-* handles), has the module click
// there with the real pointer (after checking that nothing covers the spot),
// types through the editing command a keystroke would cause, and waits by
// polling with generous bounds, never by fixed pauses. It asks for a snapshot
// of every screen it passes through. It answers a JSON text:
// {ok, error?, trail, seen}: `trail` is what happened when, `seen` what the
// Python side checks.
const given = JSON.parse(params);
const begun = Date.now();
const trail = [];
const seen = { snapshots: [] };

const note = (what) => trail.push(`${((Date.now() - begun) / 1000).toFixed(1)} s  ${what}`);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const textOf = (element) => (element ? (element.innerText ?? element.textContent ?? '') : '').replace(/\s+/g, ' ').trim();
const shown = (element) => {
  if (!element || !element.isConnected) return false;
  const rect = element.getBoundingClientRect();
  return rect.width > 0 && rect.height > 0 && getComputedStyle(element).visibility !== 'hidden';
};
const describe = (element) =>
  element ? `<${element.tagName.toLowerCase()} class="${element.className}"> "${textOf(element).slice(0, 60)}"` : 'nothing';

async function ask(message) {
  const answer = JSON.parse(await window.webkit.messageHandlers.qaJourney.postMessage(message));
  if (!answer.ok) throw new Error(`the window refused ${JSON.stringify(message)}: ${answer.error}`);
  return answer;
}

/** Polls `probe` until it answers something truthy; fails after `seconds`, saying what it waited for. */
async function waitFor(what, probe, seconds = 20) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    let value;
    try {
      value = probe();
    } catch {
      value = undefined;
    }
    if (value) {
      note(what);
      return value;
    }
    if (Date.now() > deadline) throw new Error(`waited ${seconds} s in vain for ${what}`);
    await pause(100);
  }
}

/** Shown elements of a role within `scope` whose accessible name (label or text) is `name` (a text or a pattern). */
function allByRole(role, name, scope = document) {
  const selectors = { button: 'button, [role="button"]', tab: '[role="tab"]', dialog: '[role="dialog"]' };
  const selector = selectors[role] ?? `[role="${role}"]`;
  const named = (element) => {
    const label = element.getAttribute('aria-label') ?? textOf(element);
    return name === undefined || (name instanceof RegExp ? name.test(label) : label === name);
  };
  return [...scope.querySelectorAll(selector)].filter((element) => shown(element) && named(element));
}
const byRole = (role, name, scope) => allByRole(role, name, scope)[0];

/** The control of the shown label whose own text is `text`. */
function fieldLabelled(text, scope = document) {
  const label = [...scope.querySelectorAll('label')].find((candidate) => {
    const own = candidate.querySelector('span') ?? candidate;
    return shown(candidate) && textOf(own) === text;
  });
  return label?.control ?? undefined;
}

/** A shown heading with this text. */
const heading = (text, scope = document) =>
  [...scope.querySelectorAll('h1, h2, h3, h4')].find((element) => shown(element) && textOf(element) === text);

/** A real click in the middle of `element`, which must be what is drawn on top there. */
async function click(element, what) {
  element.scrollIntoView({ block: 'center', inline: 'center' });
  await nextFrame();
  const rect = element.getBoundingClientRect();
  const x = Math.round(rect.left + rect.width / 2);
  const y = Math.round(rect.top + rect.height / 2);
  const top = document.elementFromPoint(x, y);
  if (!(top && (top === element || element.contains(top)))) {
    throw new Error(`${what} at (${x}, ${y}) is covered by ${describe(top)}`);
  }
  await ask({ action: 'click', x, y });
  note(`clicked ${what}`);
}

/** Waits until the button can be pressed, then clicks it. */
async function press(what, find, seconds = 20) {
  const button = await waitFor(`${what} to be enabled`, () => {
    const found = find();
    return found && !found.disabled && found.getAttribute('aria-disabled') !== 'true' ? found : undefined;
  }, seconds);
  await click(button, what);
  return button;
}

/** Clicks into the field and replaces its text the way typing does (trusted input events). */
async function type(field, text, what) {
  await click(field, what);
  await waitFor(`${what} to have the focus`, () => document.activeElement === field);
  field.select();
  document.execCommand('insertText', false, text);
  await waitFor(`${what} to read "${text}"`, () => field.value === text);
}

/** Waits for the screen to settle: fonts loaded, and no transition (a bar growing, a dialog fading) under way. */
async function settled() {
  await document.fonts.ready;
  const deadline = Date.now() + 3000;
  const moving = () =>
    document.getAnimations().filter((animation) => {
      const timing = animation.effect?.getComputedTiming();
      return animation.playState === 'running' && timing && Number.isFinite(timing.endTime);
    });
  while (moving().length > 0 && Date.now() < deadline) await pause(50);
  await nextFrame();
}

async function snapshot(name) {
  await settled();
  const answer = await ask({ action: 'snapshot', name });
  seen.snapshots.push({ name, width: answer.width, height: answer.height });
  note(`snapshot ${name}`);
}

const wizardDialog = () => byRole('dialog');
const continueButton = () => byRole('button', /^(Continue →|Finish|Installing\.{1,3})$/, wizardDialog());
const activeStep = () => wizardDialog()?.querySelector('[aria-label="Add instance steps"] [aria-current="step"]');
const instanceCard = (title) =>
  [...document.querySelectorAll('[data-card-id]')].find((card) => shown(card) && textOf(card.querySelector('h3')) === title);

function cardFacts(card) {
  return { id: card.getAttribute('data-card-id'), title: textOf(card.querySelector('h3')), text: textOf(card) };
}

// ---------------------------------------------------------------------------
// Journey "install": add a local instance and watch its installation to the end.

function installView() {
  const dialog = wizardDialog();
  const bar = dialog?.querySelector('[role="progressbar"]');
  const checklist = dialog?.querySelector('[data-testid="install-checklist"]');
  const log = dialog?.querySelector('[role="log"]');
  if (!bar || !checklist || !log) return undefined;
  return {
    progress: Number(bar.getAttribute('aria-valuenow')),
    steps: [...checklist.querySelectorAll('li')].map((item) => item.getAttribute('data-status')),
    // Each label follows its mark (○ ● ✓), which only shows the status.
    labels: [...checklist.querySelectorAll('li')].map((item) => textOf(item).replace(/^[○●✓]\s*/u, '')),
    log: [...log.children].map((line) => textOf(line)),
    next: textOf(continueButton()),
    nextEnabled: !continueButton()?.disabled,
  };
}

/**
 * Follows the installation step until the run ends, noting every change the
 * run makes to the screen, and takes a snapshot once it is half-way.
 */
async function watchInstallation(seconds) {
  const deadline = Date.now() + seconds * 1000;
  const changes = [];
  let last = '';
  let runningShot = false;
  for (;;) {
    const view = installView();
    const key = JSON.stringify([view.progress, view.steps, view.log.length]);
    if (key !== last) {
      last = key;
      changes.push({ at: Date.now() - begun, progress: view.progress, steps: view.steps.join(','), logLines: view.log.length });
    }
    const failed = view.log.some((line) => /\[installer\] (Install failed|Unable to start)/.test(line));
    const succeeded = view.log.some((line) => line.includes('[installer] Install completed successfully.')) && view.nextEnabled;
    if (failed || succeeded) {
      note(`the installation ${failed ? 'failed' : 'succeeded'}`);
      return { end: failed ? 'failed' : 'succeeded', changes, final: view, runningSnapshot: runningShot };
    }
    if (!runningShot && view.steps.filter((status) => status === 'done').length >= 3) {
      runningShot = true;
      await snapshot('04-install-running');
      continue;
    }
    if (Date.now() > deadline) {
      throw new Error(`waited ${seconds} s in vain for the installation to end; its log:\n${view.log.join('\n')}`);
    }
    await pause(100);
  }
}

async function addLocalInstance() {
  const name = given.instanceName;
  await waitFor('the instance list', () => heading('Tessiks Manager') && byRole('button', '＋ Add New Tessiks'), 30);
  seen.cardsBefore = document.querySelectorAll('[data-card-id]').length;
  await snapshot('01-instances-empty');

  await press('"＋ Add New Tessiks"', () => byRole('button', '＋ Add New Tessiks'));
  const nameField = await waitFor('the wizard asking for a name', () => fieldLabelled('Tessik Name', wizardDialog()));
  await type(nameField, name, 'the name field');
  await snapshot('02-wizard-name');
  await press('"Continue →" on the name step', continueButton);

  const local = await waitFor('the type step', () => byRole('button', /Local Installation/, wizardDialog()));
  await click(local, '"Local Installation"');
  await waitFor('this machine to be chosen', () => local.getAttribute('aria-pressed') === 'true');
  const info = await waitFor('this machine\'s information', () => {
    const box = wizardDialog().querySelector('[aria-label="System Info"]');
    return textOf(box).includes('This information is detected from your current device.') ? box : undefined;
  });
  const rows = [...info.querySelectorAll('dt')].map((term) => [textOf(term), textOf(term.nextElementSibling)]);
  seen.systemInfo = Object.fromEntries(rows);
  await snapshot('03-wizard-type-local');
  await press('"Continue →" on the type step', continueButton);

  await waitFor('the installation step', () => heading('Installing Quorvane...', wizardDialog()) && installView());
  const watched = await watchInstallation(given.installSeconds);
  seen.install = watched;
  await snapshot('05-install-done');
  if (watched.end !== 'succeeded') throw new Error(`the installation failed; its log:\n${watched.final.log.join('\n')}`);

  await press('"Continue →" after the installation', continueButton);
  for (let step = 3; step <= 7; step += 1) {
    const strip = await waitFor(`step ${step} of the wizard`, () => {
      const active = activeStep();
      return active && textOf(active).startsWith(`${step}. `) ? active : undefined;
    });
    seen[`step${step}`] = { strip: textOf(strip), title: textOf(wizardDialog().querySelector('h3')) };
    if (step === 5) {
      // The skills step reads the skills' status from the gateway tool first.
      const message = await waitFor('the skills step to have read their status', () => {
        const shownMessage = textOf(wizardDialog().querySelector('[role="status"], [role="alert"]'));
        const ended = /^(Skills status synced from Quorvane\.|Failed to load skills status from Quorvane\.)/;
        return ended.test(shownMessage) && shownMessage;
      }, 60);
      seen.step5.message = message;
    }
    await snapshot(`${String(step + 3).padStart(2, '0')}-wizard-step${step}`);
    // A step may hold Continue while it works.
    await press(step === 7 ? '"Finish"' : `"Continue →" on step ${step}`, continueButton, 60);
  }

  await waitFor('the wizard to close', () => wizardDialog() === undefined);
  const dashboard = await waitFor('the new instance\'s dashboard', () => heading('Dashboard Overview'));
  seen.dashboardAfterFinish = textOf(dashboard.closest('header'));
  await snapshot('11-dashboard-after-finish');

  await press('the "All Tessiks" tab', () => byRole('tab', 'All Tessiks'));
  const card = await waitFor(`the card of "${name}" in the list`, () => heading('Tessiks Manager') && instanceCard(name));
  seen.card = cardFacts(card);
  seen.cardsAfter = document.querySelectorAll('[data-card-id]').length;
  seen.records = JSON.parse(localStorage.getItem('quorvane.instanceRecords.v1') ?? '[]').map((record) => ({
    installType: record.installType,
    status: record.status,
    name: record.tessik?.name,
    host: record.connection?.host,
    cardId: record.card?.id,
    installProgress: record.install?.progress,
  }));
  await snapshot('12-instances-with-card');
}

// ---------------------------------------------------------------------------
// Journey "running": open the local instance, whose gateway runs, on the dashboard.

async function openRunningInstance() {
  const name = given.instanceName;
  const listed = () => heading('Tessiks Manager') && instanceCard(name);
  const card = await waitFor(`the card of "${name}" after a restart`, listed, 30);
  seen.cardAtStart = cardFacts(card);
  // The list's own status check asks the gateway, which runs now; its answer turns the card online.
  await waitFor('the status check to mark the card online', () => / ONLINE /.test(textOf(instanceCard(name))), 30);
  seen.card = cardFacts(instanceCard(name));
  await snapshot('13-instances-after-restart');

  await press(`the card's "Connect"`, () => byRole('button', 'Connect', instanceCard(name)));
  await waitFor('the dashboard', () => heading('Dashboard Overview'));
  const service = () => heading('Service Status')?.closest('article');
  seen.serviceFirst = textOf(service());
  await waitFor('"Running" in the service card', () => /\bRunning\b/.test(textOf(service())), 40);
  seen.service = textOf(service());
  seen.subtitle = textOf(heading('Dashboard Overview').closest('header'));
  await snapshot('14-dashboard-running');
}

const journeys = { install: addLocalInstance, running: openRunningInstance };
let failure = null;
try {
  if (!journeys[journey]) throw new Error(`no journey named "${journey}"`);
  await journeys[journey]();
} catch (error) {
  failure = String(error?.message ?? error);
  note(`FAILED: ${failure}`);
  seen.screenAtFailure = textOf(document.body).slice(0, 2000);
  try {
    await snapshot(`${journey}-failure`);
  } catch {
    // The failure itself is what matters.
  }
}
return JSON.stringify({ ok: failure === null, error: failure, trail, seen });
