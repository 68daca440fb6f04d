// The list of providers beside a configuration form (models, channels, web
// tools): one button per catalog row with its status mark, the chosen one
// marked as current.
import { useTranslate } from '../i18n';
import type { ProviderStatus } from '../instanceRecords';
import { entryOf } from '../configForms/forms';

/** The mark of a provider in the list. */
const STATUS_BADGE: Readonly<Record<ProviderStatus, string>> = { success: '✓', error: '!', pending: '○' };

export interface ProviderListProps {
  /** The translation key of the panel's heading. */
  heading: string;
  rows: readonly { id: string; label: string }[];
  selectedId: string;
  statusByProvider: Readonly<Record<string, ProviderStatus>>;
  onSelect(id: string): void;
  /** What the rows are: names the buttons' `data-<kind>-id` attribute and their extra class. */
  kind: 'provider' | 'channel' | 'tool';
  /** The screen's own class for the panel and its buttons ("models", "tools"); none for channels. */
  variant?: string;
}

export function ProviderList({ heading, rows, selectedId, statusByProvider, onSelect, kind, variant }: ProviderListProps) {
  const t = useTranslate();
  const extra = (suffix: string) => (variant === undefined ? '' : ` ${variant}-${suffix}`);
  return (
    <aside className={`channel-providers-panel${extra('providers-panel')}`}>
      <h4 className="config-panel-heading">{t(heading)}</h4>
      <div className="channel-provider-list" role="list">
        {rows.map((row) => {
          const status = entryOf(statusByProvider, row.id) ?? 'pending';
          const selected = row.id === selectedId;
          return (
            <button
              key={row.id}
              type="button"
              role="listitem"
              className={`channel-provider-btn${extra('provider-btn')}${selected ? ' selected' : ''}`}
              aria-current={selected ? 'true' : undefined}
              {...{ [`data-${kind}-id`]: row.id }}
              onClick={() => onSelect(row.id)}
            >
              <span className={`config-status-badge ${status}`} aria-hidden="true">
                {STATUS_BADGE[status]}
              </span>
              <span className="channel-provider-label">{t(row.label)}</span>
            </button>
          );
        })}
      </div>
    </aside>
  );
}
