import './instances.css';

import { useEffect, useState } from 'react';

import { type DashboardSection, InstanceDashboard } from '../dashboard/InstanceDashboard';
import { formatRelativeTime, useTranslate, useUiLanguage } from '../i18n';
import { type InstanceCard, type InstanceRecord, useInstanceRecords, useInstanceRecordsState } from '../instanceRecords';
import type { WizardOpening } from '../wizard/useSetupWizard';
import { actionLabel, hostLine, isUninstalled, statusText } from '../instanceRecords/cardPresentation';
import { deleteInstanceRecord } from '../instanceRecords/deleteInstanceRecord';
import { InstanceDialog } from '../common/InstanceDialog';
import { STATUS_CHECK_TIMINGS } from './statusChecks';

export interface InstancesTabProps {
  /** The instance shown on the dashboard, or null for the list. */
  openInstance: InstanceCard | null;
  dashboardSection: DashboardSection;
  onDashboardSectionChange(section: DashboardSection): void;
  /** Shows the dashboard of that card ("dashboard" section). */
  onOpenInstance(card: InstanceCard): void;
  /** Back to the list, no instance open. */
  onCloseInstance(): void;
  wizardOpen: boolean;
  onOpenWizard(opening: WizardOpening): void;
}

interface ReinstallPrompt {
  card: InstanceCard;
  recordId: string | undefined;
}

/** The "All Tessiks" tab: the instance list, or the open instance's dashboard. */
export function InstancesTab(props: InstancesTabProps) {
  const { records } = useInstanceRecords();
  if (props.openInstance !== null) {
    const card = props.openInstance;
    return (
      <InstanceDashboard
        card={card}
        record={records.find((record) => record.card?.id === card.id)}
        section={props.dashboardSection}
        onSectionChange={props.onDashboardSectionChange}
        wizardOpen={props.wizardOpen}
        onClose={props.onCloseInstance}
      />
    );
  }
  return <InstanceList {...props} />;
}

function InstanceList({ wizardOpen, onOpenWizard, onOpenInstance, onCloseInstance }: InstancesTabProps) {
  const t = useTranslate();
  const language = useUiLanguage();
  const recordsState = useInstanceRecordsState();
  const { records } = useInstanceRecords();
  const [menuCardId, setMenuCardId] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<InstanceCard | null>(null);
  const [reinstall, setReinstall] = useState<ReinstallPrompt | null>(null);
  // The check lines age while the list is shown.
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), STATUS_CHECK_TIMINGS.checkedLineEveryMs);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    if (wizardOpen) {
      setReinstall(null);
    }
  }, [wizardOpen]);

  useEffect(() => {
    if (menuCardId === null) {
      return undefined;
    }
    const close = () => setMenuCardId(null);
    // Escape closes the menu as a click elsewhere does, and the focus goes back to its gear.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') {
        return;
      }
      const gear = document.querySelector<HTMLElement>(`[data-card-id="${CSS.escape(menuCardId)}"] .card-gear`);
      close();
      gear?.focus();
    };
    document.addEventListener('click', close);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('click', close);
      document.removeEventListener('keydown', onKey);
    };
  }, [menuCardId]);

  // Every card is its record's own: no lookup needed to find what stands behind it.
  const listed = records.filter((record) => record.card !== undefined && record.card !== null);

  function openCard(card: InstanceCard, record: InstanceRecord) {
    if (isUninstalled(card, record)) {
      setReinstall({ card, recordId: record.id });
      return;
    }
    onOpenInstance({ ...card });
  }

  function confirmDelete(card: InstanceCard) {
    if (recordsState !== null) {
      deleteInstanceRecord(recordsState, card.id);
    }
    setDeleting(null);
  }

  function reinstallNow(prompt: ReinstallPrompt) {
    setReinstall(null);
    const record =
      records.find((candidate) => candidate.id === prompt.recordId) ?? records.find((candidate) => candidate.card?.id === prompt.card.id);
    onOpenWizard(record === undefined ? { kind: 'install-card', card: prompt.card } : { kind: 'reinstall', record });
  }

  return (
    <div className="instances-page">
      <section className="hero">
        <div>
          <h1>{t('app.tessiks_manager')}</h1>
          <p>{t('app.easily_manage_your_tessiks')}</p>
        </div>
        <button type="button" className="add-btn" onClick={() => onOpenWizard({ kind: 'fresh' })}>
          {t('app.plus_add_new_tessiks')}
        </button>
      </section>

      <div className="grid">
        {listed.map((record) => {
          const { card } = record;
          const uninstalled = isUninstalled(card, record);
          const online = card.status === 'ONLINE' && !uninstalled;
          const status = t(statusText(card, record));
          const checkedAt = card.lastStatusCheckAt;
          return (
            <article key={card.id} className="card instance-card" data-card-id={card.id} onClick={() => openCard(card, record)}>
              <div className={`card-cover ${card.theme}${uninstalled ? ' uninstalled' : ''}`}>
                <span className={`status ${String(card.status).toLowerCase()}${uninstalled ? ' uninstalled' : ''}`}>{status}</span>
                <span className="node-id">{t('app.id')}: {card.id}</span>
              </div>
              <div className="card-body">
                <h3 className="card-title" title={t(card.title)}>
                  {t(card.title)}
                </h3>
                <div className="card-inline-status">
                  <span>{t('app.status')}</span>
                  <span className={`dot ${online ? 'online' : 'offline'}`} aria-hidden="true" />
                  <span>{status}</span>
                </div>
                <div className="card-status-checked">
                  {typeof checkedAt === 'number'
                    ? `${t('app.checked')} ${formatRelativeTime(checkedAt, language, now)}`
                    : t('app.checking')}
                </div>
                <div className="card-line">🧩 {hostLine(card, record)}</div>
                <div className="card-line">📍 {t(card.location)}</div>
                <div className="card-actions">
                  <button
                    type="button"
                    className={`card-action ${online ? 'connect' : 'wake'}${uninstalled ? ' reinstall' : ''}`}
                    onClick={(event) => {
                      event.stopPropagation();
                      openCard(card, record);
                    }}
                  >
                    {t(actionLabel(card, record))}
                  </button>
                  <div className="card-menu-wrap" onClick={(event) => event.stopPropagation()}>
                    <button
                      type="button"
                      className="card-gear"
                      aria-haspopup="menu"
                      aria-expanded={menuCardId === card.id}
                      aria-label={`⚙ ${t(card.title)}`}
                      onClick={() => setMenuCardId((current) => (current === card.id ? null : card.id))}
                    >
                      ⚙
                    </button>
                    {menuCardId === card.id && (
                      <div className="card-menu" role="menu">
                        <button
                          type="button"
                          role="menuitem"
                          className="card-menu-delete"
                          onClick={() => {
                            setMenuCardId(null);
                            setDeleting(card);
                          }}
                        >
                          {t('app.delete')}
                        </button>
                      </div>
                    )}
                  </div>
                </div>
              </div>
            </article>
          );
        })}
        <button type="button" className="card add-card" onClick={() => onOpenWizard({ kind: 'fresh' })}>
          <span className="add-card-plus" aria-hidden="true">
            ＋
          </span>
          <strong>{t('app.add_new_tessik')}</strong>
          <span className="add-card-text">{t('app.deploy_a_new_node_or_connect_existing_hardware')}</span>
        </button>
      </div>

      {deleting !== null && (
        <InstanceDialog
          title={t('app.delete_tessik')}
          onCancel={() => setDeleting(null)}
          actions={
            <>
              <button type="button" className="dialog-cancel" data-initial-focus onClick={() => setDeleting(null)}>
                {t('app.cancel')}
              </button>
              <button type="button" className="dialog-danger" onClick={() => confirmDelete(deleting)}>
                {t('app.delete')}
              </button>
            </>
          }
        >
          <p>{t('app.delete_this_tessik_and_all_related_data')}</p>
          <p>
            <strong>{t(deleting.title)}</strong>
          </p>
          <p className="dialog-note">{t('app.this_action_cannot_be_undone')}</p>
        </InstanceDialog>
      )}

      {reinstall !== null && (
        <InstanceDialog
          title={t('app.reinstall_tessik')}
          onCancel={() => {
            setReinstall(null);
            onCloseInstance();
          }}
          actions={
            <>
              <button
                type="button"
                className="dialog-cancel"
                onClick={() => {
                  setReinstall(null);
                  onCloseInstance();
                }}
              >
                {t('app.cancel')}
              </button>
              <button type="button" className="dialog-primary" data-initial-focus onClick={() => reinstallNow(reinstall)}>
                {t('app.reinstall_now')}
              </button>
            </>
          }
        >
          <p>{t('app.this_tessik_has_been_uninstalled_from_target_machine_server_do_you_want_to_reinstall_now')}</p>
          <p>
            <strong>{t(reinstall.card.title)}</strong>
          </p>
          <p>
            {t('app.target_type')}:{' '}
            {reinstall.card.ip === '127.0.0.1' ? t('app.local_machine') : t('app.remote_cloud_server')}
          </p>
          <p>
            {t('app.target_host')}: {reinstall.card.ip || 'N/A'}
          </p>
        </InstanceDialog>
      )}
    </div>
  );
}
