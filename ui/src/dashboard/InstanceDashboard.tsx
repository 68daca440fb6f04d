// The instance dashboard's place in the "All Tessiks" tab. The dashboard
// itself is a screen of its own; until it lands this stands in for it with
// the same props, so the list and the wizard can open an instance already.
import { useTranslate } from '../i18n';
import type { InstanceCard, InstanceRecord } from '../instanceRecords';

export type DashboardSection =
  | 'dashboard'
  | 'agents'
  | 'models'
  | 'channel'
  | 'skills'
  | 'tools'
  | 'security'
  | 'backup'
  | 'uninstall';

export interface InstanceDashboardProps {
  /** A copy of the open card, as the list or the wizard's finish handed it over. */
  card: InstanceCard;
  /** The record whose card id is the card's, if there is one (there may not be, for an orphan card). */
  record: InstanceRecord | undefined;
  section: DashboardSection;
  onSectionChange(section: DashboardSection): void;
}

export function InstanceDashboard({ card, record, section }: InstanceDashboardProps) {
  const t = useTranslate();
  const place = record?.installType === 'vps' ? t('app.remote_cloud_server') : t('app.local_machine');
  const host = String(record?.connection?.host ?? '').trim() || card.ip || 'N/A';
  return (
    <section className="instance-dashboard-placeholder" data-section={section} aria-label={t('app.dashboard_overview')}>
      <h1>{t(card.title)}</h1>
      <p>
        {record?.tessik?.name || card.title || 'N/A'} | {place} | {host}
      </p>
      <p className="node-id">ID: {card.id}</p>
    </section>
  );
}
