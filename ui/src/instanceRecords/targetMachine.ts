// How an instance's machine is named in the dialogs that act on it
// (uninstall, restore) and under the dashboard's section headings.
import type { InstanceCard, InstanceRecord } from './types';

export interface TargetMachine {
  /** The tessik's name, else the card's title, else "N/A". */
  name: string;
  /** A translation key: the remote cloud server or this machine. */
  place: 'app.remote_cloud_server' | 'app.local_machine';
  /** The connection's host, else the card's address, else "N/A". */
  host: string;
}

export function targetMachine(record: InstanceRecord | undefined, card: InstanceCard | undefined): TargetMachine {
  const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
  return {
    name: text(record?.tessik?.name) || text(card?.title) || 'N/A',
    place: record?.installType === 'vps' ? 'app.remote_cloud_server' : 'app.local_machine',
    host: text(record?.connection?.host) || text(card?.ip) || 'N/A',
  };
}
