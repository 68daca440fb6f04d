// The journeys of the window test: run in the real page by journey_module.cpp
// as the body of an async function, with the arguments `journey` (which one)
// and `params` (a JSON text from window_journeys.py).
//
// A journey may have the page's process killed half-way (as a renderer's
// crash ends it); it then goes on as journey "<name>-after-restart" once the
// host has loaded the page again, with what it had seen in `params.carry`.
//
// It uses the window as a user does: it finds what a user sees (roles, names,
// visible English texts, the screens' data-* handles), has the module click
// there with the real pointer (after checking that nothing covers the spot),
// turn the mouse wheel over what is to scroll, press keys and resize the
// window, types through the editing command a keystroke would cause, and
// waits by polling with generous bounds, never by fixed pauses. It asks for a
// snapshot of every screen it passes through, at the window's default and
// minimum sizes. It answers a JSON text:
// {ok, error?, trail, seen}: `trail` is what happened when, `seen` what the
// Python side checks.
const given = JSON.parse(params);
const begun = given.carry?.begun ?? Date.now();
const trail = given.carry?.trail ?? [];
const seen = given.carry?.seen ?? { snapshots: [] };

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

/**
 * The part of `element` that can be seen: its box cut by the window and by
 * every ancestor that clips what overflows it.
 */
function seenPart(element) {
  const box = element.getBoundingClientRect();
  let part = { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
  const cut = (by) => {
    part = {
      left: Math.max(part.left, by.left),
      top: Math.max(part.top, by.top),
      right: Math.min(part.right, by.right),
      bottom: Math.min(part.bottom, by.bottom),
    };
  };
  cut({ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight });
  for (let parent = element.parentElement; parent && parent !== document.body; parent = parent.parentElement) {
    const style = getComputedStyle(parent);
    if (style.overflowX !== 'visible' || style.overflowY !== 'visible') {
      const clip = parent.getBoundingClientRect();
      cut({ left: clip.left + parent.clientLeft, top: clip.top + parent.clientTop,
        right: clip.left + parent.clientLeft + parent.clientWidth, bottom: clip.top + parent.clientTop + parent.clientHeight });
    }
  }
  return part;
}

/** Whether the whole of `element` can be seen, nothing of it cut off. */
function wholly(element) {
  const box = element.getBoundingClientRect();
  const part = seenPart(element);
  return box.height > 0 && part.top <= box.top + 0.5 && part.bottom >= box.bottom - 0.5 && part.left <= box.left + 0.5 &&
    part.right >= box.right - 0.5;
}

/** A real click in the middle of what can be seen of `element`, which must be what is drawn on top there. */
async function clickAsShown(element, what) {
  await nextFrame();
  const part = seenPart(element);
  if (part.bottom - part.top < 1 || part.right - part.left < 1) throw new Error(`${what} cannot be seen (${describe(element)})`);
  const x = Math.round((part.left + part.right) / 2);
  const y = Math.round((part.top + part.bottom) / 2);
  const top = document.elementFromPoint(x, y);
  if (!(top && (top === element || element.contains(top)))) {
    throw new Error(`${what} at (${x}, ${y}) is covered by ${describe(top)}`);
  }
  await ask({ action: 'click', x, y });
  note(`clicked ${what}`);
}

/** Brings `element` into view as a script can, then clicks it with the real pointer. */
async function click(element, what) {
  element.scrollIntoView({ block: 'center', inline: 'center' });
  await clickAsShown(element, what);
}

/**
 * Turns the mouse wheel over the middle of what can be seen of `over`, a
 * notch at a time (down, or up when `notches` is negative), until `reached`
 * holds; fails after `most` notches. Answers how many notches it took.
 */
async function wheelUntil(what, over, reached, notches, most = 120) {
  for (let turned = 0; ; turned += 1) {
    // The web view scrolls off the main thread: a notch shows a frame or two later.
    await nextFrame();
    if (reached()) {
      note(`${what} after ${turned} notches of the wheel`);
      return turned;
    }
    if (turned >= most) {
      throw new Error(`${most} notches of the wheel over ${describe(over)} did not bring ${what}`);
    }
    const part = seenPart(over);
    await ask({ action: 'wheel', x: Math.round((part.left + part.right) / 2), y: Math.round((part.top + part.bottom) / 2), notches });
  }
}

/**
 * The whole installation log as a user reads it: the panel draws only the rows
 * near what it shows, so the wheel takes it to its top and back to its end,
 * and every row drawn on the way is noted, in the order of the run.
 */
async function readLogWithTheWheel() {
  const panel = wizardDialog().querySelector('[role="log"]');
  const rows = new Map();
  const noted = (reached) => () => {
    for (const row of panel.querySelectorAll('[data-line]')) rows.set(Number(row.dataset.line), textOf(row));
    return reached();
  };
  await wheelUntil('the top of the log', panel, noted(() => panel.scrollTop === 0), -1, 400);
  await wheelUntil('the end of the log', panel, noted(() => panel.scrollHeight - panel.scrollTop - panel.clientHeight < 2), 1, 400);
  return [...rows.entries()].sort(([a], [b]) => a - b).map(([, text]) => text);
}

async function pressKey(key, shift = false) {
  await ask({ action: 'key', key, shift });
  await nextFrame();
}

/** Resizes the window and waits until the page has its new size. */
async function resizeWindow({ width, height }) {
  if (window.innerWidth === width && window.innerHeight === height) return;
  await ask({ action: 'resize', width, height });
  await waitFor(`the window to be ${width}x${height}`, () => window.innerWidth === width && window.innerHeight === height, 10);
  await nextFrame();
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

/** A snapshot of the window as it is now. */
async function snapshotAsIs(name) {
  await settled();
  const answer = await ask({ action: 'snapshot', name });
  seen.snapshots.push({ name, width: answer.width, height: answer.height });
  note(`snapshot ${name}`);
}

/** Snapshots of the screen at the window's default size and, as "<name>-min", at its minimum size. */
async function snapshot(name) {
  await resizeWindow(given.defaultSize);
  await snapshotAsIs(name);
  await resizeWindow(given.minimumSize);
  await snapshotAsIs(`${name}-min`);
  await resizeWindow(given.defaultSize);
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
// The wizard's lists. Steps 3, 4 and 6 put a list of providers beside the
// chosen one's form, step 5 the categories beside the skill cards: each column
// scrolls on its own inside the dialog, under the step strip and title.

const stepHeadShown = () =>
  wholly(wizardDialog().querySelector('[aria-label="Add instance steps"]')) && wholly(wizardDialog().querySelector('h3'));

/** The deepest last shown element of `element`: where its content ends. */
function contentEnd(element) {
  let current = element;
  for (;;) {
    const children = [...current.children].filter(shown);
    if (children.length === 0) return current;
    current = children[children.length - 1];
  }
}

/**
 * The provider list of the step shown, at the window's current size: the
 * wheel brings its last row, which the pointer chooses; back at the top, Tab
 * walks the focus down to the last row while the strip and title stay where
 * they are; and the wheel brings the end of the chosen row's form.
 */
async function walkProviderList(step) {
  const what = (part) => `${part} of step ${step}'s list at ${window.innerWidth}x${window.innerHeight}`;
  const rows = [...wizardDialog().querySelectorAll('[role="list"] > [role="listitem"]')];
  const panel = rows[0].closest('aside');
  const first = rows[0];
  const last = rows[rows.length - 1];
  const chosen = (row) => row.getAttribute('aria-current') === 'true';
  const facts = { size: `${window.innerWidth}x${window.innerHeight}`, rows: rows.length, headHiddenByTab: null };
  const chooseFirst = async () => {
    await wheelUntil(what('the first row'), panel, () => wholly(first), -1);
    await clickAsShown(first, what('the first row'));
    await waitFor(`${what('the first row')} to be chosen and focused`, () => chosen(first) && document.activeElement === first);
  };

  await chooseFirst();
  facts.notchesToLast = await wheelUntil(what('the last row'), panel, () => wholly(last), 1);
  await clickAsShown(last, what('the last row'));
  await waitFor(`${what('the last row')} to be chosen`, () => chosen(last));
  facts.chosen = last.getAttribute('data-provider-id') ?? last.getAttribute('data-channel-id') ?? last.getAttribute('data-tool-id');

  await chooseFirst();
  for (let index = 1; index < rows.length; index += 1) {
    await pressKey('Tab');
    await waitFor(`Tab to move the focus to row ${index + 1} of ${rows.length}`, () => document.activeElement === rows[index], 5);
    if (facts.headHiddenByTab === null && !stepHeadShown()) facts.headHiddenByTab = index + 1;
  }
  await waitFor(what('the focused last row to be shown'), () => wholly(last), 5);
  await clickAsShown(last, what('the last row, reached by Tab'));
  await waitFor(`${what('the last row')} to be chosen again`, () => chosen(last));

  const main = panel.nextElementSibling;
  facts.notchesToFormEnd = await wheelUntil(what(`the end of the form of "${textOf(last)}"`), main, () => wholly(contentEnd(main)), 1);
  facts.headShown = stepHeadShown();
  facts.bodyScrolled = wizardDialog().querySelector('.instance-modal-body').scrollTop;
  return facts;
}

/** The skill cards of step 5 at the window's current size: the wheel brings the last card, then the first again. */
async function walkSkillCards() {
  const what = (part) => `${part} of the skill cards at ${window.innerWidth}x${window.innerHeight}`;
  const cards = [...wizardDialog().querySelectorAll('[data-skill-id]')];
  const column = cards[0].parentElement;
  const facts = { size: `${window.innerWidth}x${window.innerHeight}`, cards: cards.length };
  facts.notchesToLast = await wheelUntil(what('the last card'), column, () => wholly(cards[cards.length - 1]), 1);
  facts.headShown = stepHeadShown();
  facts.notchesToFirst = await wheelUntil(what('the first card'), column, () => wholly(cards[0]), -1);
  return facts;
}

/** The step's lists walked at the default size and at the minimum size, with a snapshot at each. */
async function walkStepLists(step, name) {
  const walk = step === 5 ? walkSkillCards : () => walkProviderList(step);
  const walked = [];
  for (const [size, shot] of [[given.defaultSize, name], [given.minimumSize, `${name}-min`]]) {
    await resizeWindow(size);
    walked.push(await walk());
    await snapshotAsIs(shot);
  }
  await resizeWindow(given.defaultSize);
  return walked;
}

// ---------------------------------------------------------------------------
// Journey "install": add a local instance and watch its installation to the end.

function installView() {
  const dialog = wizardDialog();
  const bar = dialog?.querySelector('[role="progressbar"]');
  const checklist = dialog?.querySelector('[data-testid="install-checklist"]');
  const log = dialog?.querySelector('[role="log"]');
  if (!bar || !checklist || !log) return undefined;
  const rows = [...log.querySelectorAll('[data-line]')];
  return {
    progress: Number(bar.getAttribute('aria-valuenow')),
    steps: [...checklist.querySelectorAll('li')].map((item) => item.getAttribute('data-status')),
    // Each label follows its mark (○ ● ✓), which only shows the status.
    labels: [...checklist.querySelectorAll('li')].map((item) => textOf(item).replace(/^[○●✓]\s*/u, '')),
    // The rows drawn: the panel draws those near what it shows (the end, while the run goes on).
    log: rows.map((line) => textOf(line)),
    lines: rows.length === 0 ? 0 : Number(rows[rows.length - 1].dataset.line) + 1,
    next: textOf(continueButton()),
    nextEnabled: !continueButton()?.disabled,
  };
}

const installEnded = () =>
  installView().steps.every((status) => status === 'done') ||
  textOf(wizardDialog().querySelector('[role="log"]')).includes('[installer] Install failed');

/**
 * The log read back during the run, as a user scrolls up to look at earlier
 * lines: a few turns of the wheel up, then the run's next lines must leave
 * the lines read where they are, as a terminal does; the wheel then takes it
 * back to the end. `track` notes the run's changes meanwhile.
 */
async function scrollBackDuringTheRun(track) {
  const panel = wizardDialog().querySelector('[role="log"]');
  const atEnd = () => panel.scrollHeight - panel.scrollTop - panel.clientHeight < 2;
  const topRow = () => {
    const box = panel.getBoundingClientRect();
    const row = document.elementFromPoint(box.left + 12, box.top + 3)?.closest('[data-line]');
    return row ? Number(row.dataset.line) : null;
  };
  const facts = {};
  await wheelUntil('the log scrolled back from its end', panel, () => !atEnd() && panel.scrollTop < panel.scrollHeight - panel.clientHeight - 60, -1, 20);
  // The wheel scrolls smoothly: the line read is the one where the scrolling ends.
  const stopBy = Date.now() + 10_000;
  for (let stillFor = 0; stillFor < 3; ) {
    if (Date.now() > stopBy) throw new Error('waited 10 s in vain for the log to stop scrolling');
    const top = panel.scrollTop;
    await nextFrame();
    stillFor = panel.scrollTop === top ? stillFor + 1 : 0;
  }
  facts.scrollTopBefore = panel.scrollTop;
  facts.topBefore = topRow();
  facts.heightBefore = panel.scrollHeight;
  facts.endedBefore = installEnded();
  await waitFor('new lines of the run below the lines read', () => {
    track();
    return panel.scrollHeight > facts.heightBefore + 10;
  }, 60);
  await nextFrame();
  await nextFrame();
  track();
  facts.grewBy = panel.scrollHeight - facts.heightBefore;
  facts.scrollTopAfter = panel.scrollTop;
  facts.topAfter = topRow();
  facts.atEndAfter = atEnd();
  facts.notchesBackToEnd = await wheelUntil('the end of the log again', panel, atEnd, 1, 200);
  note(`the log stayed on line ${facts.topAfter} while ${facts.grewBy} px of lines came`);
  return facts;
}

/**
 * Follows the installation step until the run ends, noting every change the
 * run makes to the screen, takes a snapshot once it is half-way, and scrolls
 * the log back while the run goes on.
 */
async function watchInstallation(seconds) {
  const deadline = Date.now() + seconds * 1000;
  const changes = [];
  let last = '';
  let runningShot = false;
  let scrolledBack;
  const track = () => {
    const view = installView();
    const key = JSON.stringify([view.progress, view.steps, view.lines]);
    if (key !== last) {
      last = key;
      changes.push({ at: Date.now() - begun, progress: view.progress, steps: view.steps.join(','), logLines: view.lines });
    }
    return view;
  };
  for (;;) {
    const view = track();
    const failed = view.log.some((line) => /\[installer\] (Install failed|Unable to start)/.test(line));
    const succeeded = view.log.some((line) => line.includes('[installer] Install completed successfully.')) && view.nextEnabled;
    if (failed || succeeded) {
      note(`the installation ${failed ? 'failed' : 'succeeded'}`);
      return { end: failed ? 'failed' : 'succeeded', changes, final: view, runningSnapshot: runningShot, scrolledBack };
    }
    if (!runningShot && view.steps.filter((status) => status === 'done').length >= 3) {
      runningShot = true;
      await snapshot('04-install-running');
      continue;
    }
    const panel = wizardDialog().querySelector('[role="log"]');
    if (runningShot && scrolledBack === undefined && panel.scrollHeight > panel.clientHeight + 120) {
      scrolledBack = await scrollBackDuringTheRun(track);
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
  seen.install.final.log = await readLogWithTheWheel();
  seen.install.title = textOf(wizardDialog().querySelector('h3'));
  await snapshot('05-install-done');
  if (watched.end !== 'succeeded') throw new Error(`the installation failed; its log:\n${watched.final.log.join('\n')}`);

  await press('"Continue →" after the installation', continueButton);
  await walkWizardStep(3);
  // A renderer's crash on step 3: the host loads the page again, and the
  // journey goes on in continueAfterRestart.
  note('the page\'s process killed on step 3');
  await ask({ action: 'kill-web-process', carry: { begun, trail, seen } });
  await new Promise(() => {});
}

/** A step of 3 to 7 reached: its strip noted, its lists walked at both sizes (step 7 has none). */
async function walkWizardStep(step) {
  const strip = await waitFor(`step ${step} of the wizard`, () => {
    const active = activeStep();
    return active && textOf(active).startsWith(`${step}. `) ? active : undefined;
  });
  seen[`step${step}`] = { strip: textOf(strip), title: textOf(wizardDialog().querySelector('h3')) };
  if (step === 5) {
    // The skills step reads the skills' status from the gateway tool first.
    const message = await waitFor('the skills step to have read their status', () => {
      const shownMessage = textOf(wizardDialog().querySelector('.skills-sync-message'));
      const ended = /^(Skills status synced from Quorvane\.|Failed to load skills status from Quorvane\.)/;
      return ended.test(shownMessage) && shownMessage;
    }, 60);
    seen.step5.message = message;
  }
  const shot = `${String(step + 3).padStart(2, '0')}-wizard-step${step}`;
  if (step === 7) {
    await snapshot(shot);
  } else {
    seen[`step${step}`].lists = await walkStepLists(step, shot);
  }
}

// ---------------------------------------------------------------------------
// Journey "install", after the page's process was killed on step 3: the
// wizard comes back there, and the rest of the setup goes on from it.

async function continueAfterRestart() {
  const name = given.instanceName;
  const note3 = await waitFor('the wizard brought back after the restart', () => {
    const restored = wizardDialog()?.querySelector('.wizard-restored-note');
    return shown(restored) ? restored : undefined;
  }, 30);
  const chosen = wizardDialog().querySelector('[role="list"] > [role="listitem"][aria-current="true"]');
  seen.restart = {
    note: textOf(note3),
    strip: textOf(activeStep()),
    chosen: chosen?.getAttribute('data-provider-id') ?? null,
    address: location.href,
  };
  await snapshot('06b-wizard-restored');
  await press('"Continue →" on step 3 after the restart', continueButton, 60);
  for (let step = 4; step <= 6; step += 1) {
    await walkWizardStep(step);
    // A step may hold Continue while it works.
    await press(`"Continue →" on step ${step}`, continueButton, 60);
  }
  await walkWizardStep(7);
  await closeOnTheLastStep();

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
    role: record.role?.name,
  }));
  await snapshot('12-instances-with-card');
}

const closeQuestion = () => {
  const box = document.querySelector('.wizard-close-question [role="dialog"]');
  return shown(box) ? box : undefined;
};

/**
 * Step 7 with a role typed: Escape asks before closing and, asked again,
 * returns to the wizard as it was; the ✕ asks too, and "Keep as card" writes
 * the record with what was set and opens its dashboard.
 */
async function closeOnTheLastStep() {
  const field = await waitFor('the role name field', () => fieldLabelled('Role Name', wizardDialog()));
  await type(field, 'Journey Role', 'the role name');
  await pressKey('Escape');
  const question = await waitFor('Escape to ask before closing', closeQuestion, 10);
  seen.closeQuestion = {
    text: textOf(question),
    buttons: allByRole('button', undefined, question).map((button) => textOf(button)),
    wizardStillThere: wizardDialog() !== undefined,
  };
  await snapshot('10b-close-question');
  await pressKey('Escape');
  await waitFor('Escape to go back to the wizard', () => closeQuestion() === undefined, 10);
  seen.closeQuestion.roleKept = fieldLabelled('Role Name', wizardDialog())?.value ?? null;
  await press('the wizard\'s ✕', () => byRole('button', 'Close', wizardDialog()));
  const again = await waitFor('the ✕ to ask before closing', closeQuestion, 10);
  await press('"Keep as card"', () => byRole('button', 'Keep as card', again));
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

  // The card's ⚙ menu: opened with the pointer, closed by Escape, the focus back on the ⚙.
  const gear = byRole('button', `⚙ ${name}`, instanceCard(name));
  await click(gear, 'the card\'s ⚙');
  await waitFor('the card\'s menu', () => byRole('menu', undefined, instanceCard(name)), 10);
  await pressKey('Escape');
  await waitFor('Escape to close the card\'s menu', () => instanceCard(name).querySelector('[role="menu"]') === null, 10);
  seen.gearMenu = { focusOnGear: document.activeElement === gear, expanded: gear.getAttribute('aria-expanded') };

  await press(`the card's "Connect"`, () => byRole('button', 'Connect', instanceCard(name)));
  await waitFor('the dashboard', () => heading('Dashboard Overview'));
  const service = () => heading('Service Status')?.closest('article');
  seen.serviceFirst = textOf(service());
  await waitFor('"Running" in the service card', () => /\bRunning\b/.test(textOf(service())), 40);
  seen.service = textOf(service());
  seen.subtitle = textOf(heading('Dashboard Overview').closest('header'));
  await snapshot('14-dashboard-running');
  await uninstallWithTheKeyboard();
}

const shownDialogs = () => [...document.querySelectorAll('[role="dialog"]')].filter(shown);
const centreOf = (element) => {
  const box = element.getBoundingClientRect();
  return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
};

/**
 * The uninstall section: the progress dialog's end alone on the screen, its
 * Confirm under Return, then the question about the record alone where it
 * stood, its buttons reached by Tab; "Keep record" leads back to the list.
 */
async function uninstallWithTheKeyboard() {
  const facts = {};
  await press('the "Uninstall Tessik" menu entry', () => document.querySelector('.dashboard-menu-item[data-section="uninstall"]'));
  await press('"Uninstall Quorvane"', () => byRole('button', 'Uninstall Quorvane', document.querySelector('.uninstall-panel')));
  const confirm = await waitFor('the uninstall\'s question', () => shownDialogs().find((dialog) => textOf(dialog).includes('Confirm Uninstall')));
  await press('"Uninstall Quorvane" in the question', () => byRole('button', 'Uninstall Quorvane', confirm));
  const progress = await waitFor('the uninstall to end', () => {
    const dialog = document.querySelector('.uninstall-progress-dialog');
    return dialog && byRole('button', 'Confirm', dialog) ? dialog : undefined;
  }, 120);
  await nextFrame();
  facts.progressText = textOf(progress.querySelector('.uninstall-progress-text'));
  facts.dialogsWithProgress = shownDialogs().length;
  // The dialog's trap moves the focus in on the turn after Confirm is drawn.
  try {
    await waitFor('the focus on Confirm', () => textOf(document.activeElement) === 'Confirm', 5);
  } catch {
    // Where it is instead is what the check reports.
  }
  facts.focusedAtEnd = textOf(document.activeElement);
  facts.progressCentre = centreOf(progress);
  await snapshot('15-uninstall-ended');
  await pressKey('Return');
  const choice = await waitFor('the question about the record', () => document.querySelector('.uninstall-choice [role="dialog"]'), 10);
  await nextFrame();
  facts.dialogsWithChoice = shownDialogs().length;
  facts.progressGone = document.querySelector('.uninstall-progress-dialog') === null;
  facts.choiceCentre = centreOf(choice);
  await snapshot('16-uninstall-record-question');
  facts.tabbed = [];
  for (let press = 0; press < 4 && textOf(document.activeElement) !== 'Keep record'; press += 1) {
    await pressKey('Tab');
    facts.tabbed.push(textOf(document.activeElement));
  }
  facts.keepFocused = textOf(document.activeElement) === 'Keep record';
  await pressKey('Return');
  const card = await waitFor('the list with the card uninstalled', () => heading('Tessiks Manager') && instanceCard(given.instanceName), 20);
  facts.card = cardFacts(card);
  seen.uninstall = facts;
}

// ---------------------------------------------------------------------------
// Journey "layout": every step of the wizard and every section of the
// dashboard opened at both sizes, in the language of `params.language`; the
// heading of each measured as the page lays it out, against the bars that
// stay put while what is below them scrolls.

const sizeName = () => `${window.innerWidth}x${window.innerHeight}`;

/**
 * The bars that stay where they are while the content under them scrolls:
 * boxes the page fixes or makes sticky, and the frames of the screen named by
 * `frames` (the wizard's header, the dashboard's menu), none of which holds the heading.
 */
function pinnedBars(heading, frames) {
  const positioned = [...document.querySelectorAll('body *')].filter((element) => {
    const position = getComputedStyle(element).position;
    return (position === 'sticky' || position === 'fixed') && !element.classList.contains('modal-mask');
  });
  const named = frames.flatMap((selector) => [...document.querySelectorAll(selector)]);
  return [...new Set([...positioned, ...named])].filter((bar) => shown(bar) && !bar.contains(heading));
}

/**
 * Whether a heading just opened can be read whole: its box is cut by no
 * scrolling frame, it starts below every pinned bar above it, and at each
 * corner and the middle of each line of its text it is the heading that is
 * drawn on top. Answers what stands in the way, or null.
 */
function headingHidden(heading, frames) {
  if (!shown(heading)) return 'the heading is not shown';
  if (!wholly(heading)) return `the heading is cut off (${JSON.stringify(seenPart(heading))})`;
  const box = heading.getBoundingClientRect();
  for (const bar of pinnedBars(heading, frames)) {
    const edge = bar.getBoundingClientRect();
    const across = edge.left < box.right && edge.right > box.left;
    if (across && edge.top <= box.top && edge.bottom > box.top + 0.5) {
      return `its top (${box.top.toFixed(1)}) lies under ${describe(bar)}, which ends at ${edge.bottom.toFixed(1)}`;
    }
  }
  const range = document.createRange();
  range.selectNodeContents(heading);
  for (const line of range.getClientRects()) {
    const xs = [line.left + 2, (line.left + line.right) / 2, line.right - 2];
    const ys = [line.top + 2, (line.top + line.bottom) / 2, line.bottom - 2];
    for (const x of xs) {
      for (const y of ys) {
        const top = document.elementFromPoint(x, y);
        if (!(top && (top === heading || heading.contains(top)))) {
          return `at (${Math.round(x)}, ${Math.round(y)}) ${describe(top)} is drawn over it`;
        }
      }
    }
  }
  return null;
}

/** The facts of the heading of what was just opened, noted for the Python side. */
async function noteHeading(facts) {
  await settled();
  const heading = facts.find();
  const entry = {
    screen: facts.screen,
    what: facts.what,
    size: sizeName(),
    opened: facts.opened,
    text: textOf(heading),
    problem: heading ? headingHidden(heading, facts.frames) : 'no heading',
  };
  if (facts.extra) Object.assign(entry, facts.extra());
  seen.headings.push(entry);
  note(`${entry.screen} ${entry.what} at ${entry.size}: "${entry.text}" ${entry.problem ?? 'whole, below the pinned bars'}`);
}

/**
 * Whether the focused control shows a ring of its own drawing: an outline
 * the engine does not leave to itself ("auto", which WebKitGTK leaves out
 * around a control the page styles), or a shadow.
 */
function focusRing(element) {
  const style = getComputedStyle(element);
  const outline = style.outlineStyle !== 'none' && style.outlineStyle !== 'auto' && parseFloat(style.outlineWidth) >= 1;
  return outline || (style.boxShadow !== 'none' && style.boxShadow !== '');
}

/** Tab through the open dialog's controls once round, noting each that shows no ring. */
async function ringsOnTab(scope, most = 30) {
  const walked = [];
  const unringed = [];
  for (let press = 0; press < most; press += 1) {
    await pressKey('Tab');
    const focused = document.activeElement;
    if (walked.includes(focused)) break;
    walked.push(focused);
    if (!scope.contains(focused)) unringed.push(`${describe(focused)} (outside the dialog)`);
    else if (!focusRing(focused)) unringed.push(describe(focused));
  }
  return { controls: walked.length, unringed };
}

const wizardHeading = (what, opened) =>
  noteHeading({
    screen: 'wizard',
    what,
    opened,
    find: () => wizardDialog().querySelector('.wizard-step-title'),
    frames: ['.instance-modal-header', '.wizard-strip', '.instance-modal-footer'],
    extra: () => ({ bodyScrolled: wizardDialog().querySelector('.instance-modal-body').scrollTop }),
  });

/** Waits until step `step` of the wizard is the active one and its title is drawn. */
const atStep = (step) =>
  waitFor(`step ${step} of the wizard at ${sizeName()}`, () => {
    // Found by its class: the strip's label is in the page's language.
    const active = wizardDialog()?.querySelector('.wizard-steps [aria-current="step"]');
    return active && textOf(active).startsWith(`${step}. `) && wizardDialog().querySelector('.wizard-step-title') ? active : undefined;
  }, 60);
const pressContinue = (where) => press(`Continue on ${where}`, () => wizardDialog()?.querySelector('.btn-continue'), 90);
const pressBack = (where) => press(`Back on ${where}`, () => wizardDialog()?.querySelector('.btn-back'), 90);
const sizes = () => [given.defaultSize, given.minimumSize];
const otherSize = (size) => (size === given.defaultSize ? given.minimumSize : given.defaultSize);
const shotName = (name) => `${given.language}-${name}-${sizeName()}`;

/** Steps 0 to 2: step 1 opened at both sizes, the installation step at `params.installAt`. */
async function layoutWizardStart(installAt) {
  await waitFor('the instance list', () => document.querySelector('.add-btn') && document.querySelector('.hero h1'), 30);
  // The list's cards start where its title starts.
  seen.listLeft = [];
  for (const size of sizes()) {
    await resizeWindow(size);
    const left = (selector) => Math.round(document.querySelector(selector).getBoundingClientRect().left);
    seen.listLeft.push({ size: sizeName(), title: left('.hero h1'), grid: left('.instances-page .grid > *') });
  }
  await resizeWindow(installAt);
  await press('"＋ Add New Tessiks"', () => document.querySelector('.add-btn'));
  const nameField = await waitFor('the name step', () => wizardDialog()?.querySelector('.tessik-seed-step input'));
  await type(nameField, given.instanceName, 'the name field');
  for (const size of [otherSize(installAt), installAt]) {
    await resizeWindow(size);
    await pressContinue('the name step');
    await atStep(1);
    await wizardHeading(1, 'Continue');
    await snapshotAsIs(shotName('wizard-step1'));
    if (size !== installAt) await pressBack('step 1');
  }
  // Every control of the dialog, the ✕ among them, shows where Tab put the focus.
  seen.step1Rings = await ringsOnTab(wizardDialog());
  // The walk ends where it began, on the ✕.
  await snapshotAsIs(shotName('wizard-step1-focus'));
  const local = wizardDialog().querySelector('.type-card');
  await click(local, 'the local type card');
  await waitFor('this machine to be chosen', () => local.getAttribute('aria-pressed') === 'true');

  await pressContinue('step 1');
  await atStep(2);
  await wizardHeading(2, 'Continue');
  await snapshotAsIs(shotName('wizard-step2-running'));
  await resizeWindow(otherSize(installAt));
  await wizardHeading(2, 'resized while running');
  await snapshotAsIs(shotName('wizard-step2-running'));
  await resizeWindow(installAt);
  const next = await waitFor('the installation to end', () => {
    const button = wizardDialog().querySelector('.btn-continue');
    return button && !button.disabled ? button : undefined;
  }, given.installSeconds);
  seen.installEnded = textOf(wizardDialog().querySelector('.wizard-step-title'));
  for (const size of [otherSize(installAt), installAt]) {
    await resizeWindow(size);
    await wizardHeading(2, 'ended');
    await snapshotAsIs(shotName('wizard-step2-ended'));
  }
  return next;
}

/**
 * Steps 3 to 7: forward at one size, back down to 3 at the other and forward
 * again, so that each is opened at both; then the close question's keyboard,
 * and Finish.
 */
async function layoutWizardRest(installAt) {
  await pressContinue('the ended installation');
  for (let step = 3; step <= 7; step += 1) {
    await atStep(step);
    await wizardHeading(step, 'Continue');
    await snapshotAsIs(shotName(`wizard-step${step}`));
    if (step < 7) await pressContinue(`step ${step}`);
  }
  await resizeWindow(otherSize(installAt));
  for (let step = 6; step >= 3; step -= 1) {
    await pressBack(`step ${step + 1}`);
    await atStep(step);
    await wizardHeading(step, 'Back');
    if (step === 3) await snapshotAsIs(shotName('wizard-step3'));
  }
  for (let step = 4; step <= 7; step += 1) {
    await pressContinue(`step ${step - 1}`);
    await atStep(step);
    await wizardHeading(step, 'Continue');
    await snapshotAsIs(shotName(`wizard-step${step}`));
  }

  // Escape asks before closing; the question opens on its main button, and every control shows the ring.
  await pressKey('Escape');
  const question = await waitFor('the close question', closeQuestion, 10);
  await nextFrame();
  seen.closeQuestion = {
    initial: textOf(document.activeElement),
    initialRing: document.activeElement.tagName === 'BUTTON' && focusRing(document.activeElement),
    primary: textOf(question.querySelector('.dialog-primary')),
  };
  seen.closeQuestion.rings = await ringsOnTab(question);
  await snapshotAsIs(shotName('wizard-close-question'));
  await pressKey('Escape');
  await waitFor('Escape to go back to the wizard', () => closeQuestion() === undefined, 10);
  await resizeWindow(given.defaultSize);
  await pressContinue('step 7 (Finish)');
  await waitFor('the wizard to close', () => wizardDialog() === undefined, 30);
}

/** Each section of the dashboard chosen from its menu with the pointer, at both sizes. */
async function layoutDashboard() {
  await waitFor('the new instance\'s dashboard', () => document.querySelector('.instance-dashboard .dashboard-main-header h1'), 30);
  for (const size of sizes()) {
    await resizeWindow(size);
    const menu = document.querySelector('.dashboard-menu');
    for (const entry of [...menu.querySelectorAll('.dashboard-menu-item')]) {
      const section = entry.getAttribute('data-section');
      // A menu in one row scrolls sideways: the wheel over it brings the entry.
      await wheelUntil(`the menu entry "${section}"`, menu, () => wholly(entry), entry.getBoundingClientRect().left < menu.getBoundingClientRect().left ? -1 : 1, 20);
      await clickAsShown(entry, `the menu entry "${section}"`);
      await waitFor(`the ${section} section`, () => document.querySelector('.instance-dashboard')?.getAttribute('data-section') === section);
      await noteHeading({
        screen: 'dashboard',
        what: section,
        opened: 'menu',
        find: () => document.querySelector('.dashboard-main-header h1'),
        frames: ['.dashboard-menu'],
        extra: () => {
          const workspace = document.querySelector('.dashboard-workspace').getBoundingClientRect();
          const header = document.querySelector('.dashboard-main-header').getBoundingClientRect();
          const menuBox = menu.getBoundingClientRect();
          const menuAbove = menuBox.bottom <= header.top + 0.5;
          return {
            window: window.innerHeight,
            workspace: Math.round(workspace.height),
            menuAndHeader: Math.round(header.height + (menuAbove ? menuBox.height : 0)),
          };
        },
      });
      await snapshotAsIs(shotName(`dashboard-${section}`));
    }
  }
}

async function layoutJourney() {
  seen.headings = [];
  if (given.language !== 'en-US') {
    await waitFor('the language selector', () => document.querySelector('.lang-select'), 30);
    // The choice itself is not what this journey looks at: the page is told as its own selector tells it.
    const select = document.querySelector('.lang-select');
    select.value = given.language;
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await waitFor(`the page in ${given.language}`, () => document.querySelector('.page')?.lang === given.language);
  }
  const installAt = given.installAtMinimum ? given.minimumSize : given.defaultSize;
  await layoutWizardStart(installAt);
  await layoutWizardRest(installAt);
  await layoutDashboard();
}

const journeys = { install: addLocalInstance, 'install-after-restart': continueAfterRestart, running: openRunningInstance, layout: layoutJourney };
let failure = null;
try {
  if (!journeys[journey]) throw new Error(`no journey named "${journey}"`);
  await journeys[journey]();
} catch (error) {
  failure = String(error?.message ?? error);
  note(`FAILED: ${failure}`);
  seen.screenAtFailure = textOf(document.body).slice(0, 2000);
  try {
    await snapshotAsIs(`${journey}-failure`);
  } catch {
    // The failure itself is what matters.
  }
}
return JSON.stringify({ ok: failure === null, error: failure, trail, seen });
