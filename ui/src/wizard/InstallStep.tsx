import { memo, useCallback, useLayoutEffect, useRef, useState } from 'react';

import { useTranslate } from '../i18n';
import type { WizardInstallType } from './connection';
import { INSTALL_LOG_PLACEHOLDER, INSTALL_STEP_LABELS, type InstallRunLogLine, type InstallRunState } from './installRun';
import { logWindow, type LogViewport } from './logWindow';
import { redactSecrets } from './redact';

export type SyncState = 'idle' | 'loading' | 'success' | 'error';

export interface InstallStepProps {
  run: InstallRunState;
  installType: WizardInstallType;
  /** The wizard's host field as typed. */
  host: string;
  syncState: SyncState;
  syncMessage: string;
  /** Texts masked wherever they would show (the password and key of step 1). */
  secrets: readonly string[];
}

const EXISTING_NOTE = {
  local:
    'app.this_machine_already_has_quorvane_installed_initial_setup_will_be_skipped_and_you_will_enter_the_management_dashboard_directly',
  vps: 'app.cloud_server_ip_already_has_quorvane_installed_initial_setup_will_be_skipped_and_you_will_enter_the_management_dashboard_directly',
} as const;

const STEP_MARK = { pending: '○', active: '●', done: '✓' } as const;

interface LogRowProps {
  line: InstallRunLogLine;
  /** Its number in the run. */
  number: number;
  secrets: readonly string[];
  t: (text: string) => string;
}

// A line that stays in the log is neither built nor compared again when the
// log slides on: its line, the secrets and the language are the same.
const LogRow = memo(function LogRow({ line, number, secrets, t }: LogRowProps) {
  // Lines are plain text children: whatever a script prints is never read as markup.
  return (
    <div className={`log-line ${line.tone}`} data-line={number}>
      {line.timestamp !== undefined ? `[${line.timestamp}] ` : ''}
      {redactSecrets(t(line.text), secrets)}
      {line.detail ? ` ${redactSecrets(line.detail, secrets)}` : ''}
    </div>
  );
});

/** The height of a row not drawn yet: one line of the log's text (12 px at a line height of 1.5). */
const ROW_ESTIMATE_PX = 18;
/** Drawn beyond each side of the visible part, so that scrolling finds rows ready. */
const DRAWN_MARGIN_PX = 360;

interface LogLinesProps {
  lines: readonly InstallRunLogLine[];
  firstLine: number;
  secrets: readonly string[];
  t: (text: string) => string;
}

/** Keys that move a focused log away from its end. */
const KEYS_UP = new Set(['ArrowUp', 'PageUp', 'Home']);

/**
 * The live log: as a terminal does, it follows its end as lines come while
 * the reader is there, and stays on what the reader scrolled back to
 * otherwise. It draws only the rows near the visible part.
 */
function LogLines({ lines, firstLine, secrets, t }: LogLinesProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  // Measured heights by line number; rows not drawn yet count ROW_ESTIMATE_PX.
  const heights = useRef(new Map<number, number>());
  const [viewport, setViewport] = useState<LogViewport>({ top: 0, height: 0, atEnd: true });
  const [, setMeasured] = useState(0);
  // Whether new lines bring the panel to its end. Held apart from the
  // rendered viewport: a turn of the wheel says "stay" at once, before the
  // scroll it causes is seen, so a batch arriving in between cannot pull the
  // reader back down.
  const following = useRef(true);
  // The first line number of the last layout: lines that drop off the top
  // move what the reader looks at up by their height, which is given back.
  const laidOutFirstLine = useRef(firstLine);

  const rowHeights = lines.map((_, index) => heights.current.get(firstLine + index) ?? ROW_ESTIMATE_PX);
  const shown = logWindow(rowHeights, viewport, DRAWN_MARGIN_PX);

  const lookAgain = useCallback(() => {
    const panel = panelRef.current;
    if (panel === null) {
      return;
    }
    const atEnd = panel.scrollHeight - panel.scrollTop - panel.clientHeight < 2;
    following.current = atEnd;
    setViewport((current) =>
      current.height === panel.clientHeight && current.atEnd === atEnd && (atEnd || current.top === panel.scrollTop)
        ? current
        : { top: panel.scrollTop, height: panel.clientHeight, atEnd },
    );
  }, []);

  const stay = useCallback(() => {
    following.current = false;
  }, []);

  useLayoutEffect(() => {
    const panel = panelRef.current;
    if (panel === null) {
      return;
    }
    // Heights of the lines that dropped off the top since the last layout, before they are forgotten.
    const dropped = Math.max(0, firstLine - laidOutFirstLine.current);
    let droppedHeight = 0;
    for (let number = firstLine - dropped; number < firstLine; number += 1) {
      droppedHeight += heights.current.get(number) ?? ROW_ESTIMATE_PX;
    }
    laidOutFirstLine.current = firstLine;
    let measured = false;
    for (const row of panel.querySelectorAll<HTMLElement>('[data-line]')) {
      const number = Number(row.dataset.line);
      const height = row.offsetHeight;
      if (height > 0 && heights.current.get(number) !== height) {
        heights.current.set(number, height);
        measured = true;
      }
    }
    if (heights.current.size > lines.length * 2) {
      for (const number of heights.current.keys()) {
        if (number < firstLine) {
          heights.current.delete(number);
        }
      }
    }
    if (following.current) {
      panel.scrollTop = panel.scrollHeight;
    } else if (droppedHeight > 0) {
      panel.scrollTop = Math.max(0, panel.scrollTop - droppedHeight);
    }
    if (panel.clientHeight !== viewport.height || droppedHeight > 0) {
      lookAgain();
    } else if (measured) {
      setMeasured((count) => count + 1);
    }
    // After each change of the rows drawn: new rows are measured once, then the window settles.
  }, [lines, firstLine, shown.start, shown.end, viewport.atEnd, viewport.height, lookAgain]);

  // The panel changes height with the window (a narrow window has a shorter log).
  useLayoutEffect(() => {
    const panel = panelRef.current;
    if (panel === null || typeof ResizeObserver === 'undefined') {
      return undefined;
    }
    const observer = new ResizeObserver(() => {
      heights.current.clear();
      lookAgain();
      setMeasured((count) => count + 1);
    });
    observer.observe(panel);
    return () => observer.disconnect();
  }, [lookAgain]);

  return (
    <div
      className="log-lines"
      ref={panelRef}
      role="log"
      onScroll={lookAgain}
      onWheel={(event) => {
        if (event.deltaY < 0) {
          stay();
        }
      }}
      onKeyDown={(event) => {
        if (KEYS_UP.has(event.key)) {
          stay();
        }
      }}
    >
      {shown.before > 0 && <div className="log-space" aria-hidden="true" style={{ height: shown.before }} />}
      {lines.slice(shown.start, shown.end).map((line, index) => {
        // Keyed by its number in the run: as the log slides, the rows that stay keep their elements.
        const number = firstLine + shown.start + index;
        return <LogRow key={number} line={line} number={number} secrets={secrets} t={t} />;
      })}
      {shown.after > 0 && <div className="log-space" aria-hidden="true" style={{ height: shown.after }} />}
    </div>
  );
}

/** Step 2 of the wizard: the run's progress and checklist beside its live log. */
export function InstallStep({ run, installType, host, syncState, syncMessage, secrets }: InstallStepProps) {
  const t = useTranslate();
  const progress = run.installState === 'idle' ? 0 : run.progress;
  const lines: readonly InstallRunLogLine[] = run.logs.length > 0 ? run.logs : [INSTALL_LOG_PLACEHOLDER];

  return (
    <div className="install-layout">
      <section className="progress-card" aria-label={t('app.overall_progress')}>
        <div className="progress-head">
          <span>{t('app.overall_progress')}</span>
          <strong className="progress-value">{progress}%</strong>
        </div>
        <div className="progress-track" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={progress}>
          <div className="progress-fill" style={{ width: `${Math.min(Math.max(progress, 0), 100)}%` }} />
        </div>
        <ul className="install-checklist" data-testid="install-checklist">
          {INSTALL_STEP_LABELS.map((label, index) => {
            const status = run.steps[index] ?? 'pending';
            return (
              <li key={label} className={status} data-status={status}>
                <span className="install-check-mark" aria-hidden="true">
                  {STEP_MARK[status]}
                </span>
                {t(label)}
              </li>
            );
          })}
        </ul>
        {run.existingDetected && (
          <div className={`install-existing-note ${syncState}`} role="status">
            <p>{t(EXISTING_NOTE[installType]).replace('{ip}', host.trim() || 'N/A')}</p>
            {syncMessage !== '' && <p className="install-sync-message">{t(syncMessage)}</p>}
          </div>
        )}
      </section>
      <section className="log-card" aria-label={t('app.installation_log')}>
        <div className="log-card-title">{t('app.installation_log')}</div>
        <LogLines lines={lines} firstLine={run.firstLine} secrets={secrets} t={t} />
      </section>
    </div>
  );
}
