import type { InstanceRecord } from './types';

export const DEFAULT_SSH_PORT = 22;
export const DEFAULT_GATEWAY_PORT = 18789;

/** A port as stored: a number, or a text that reads as one ("2222"); only values above 0 count. */
function usablePort(value: unknown): number | undefined {
  let port = Number.NaN;
  if (typeof value === 'number') {
    port = value;
  } else if (typeof value === 'string' && value.trim() !== '') {
    port = Number(value);
  }
  return Number.isFinite(port) && port > 0 ? port : undefined;
}

/**
 * Brings the ports of a record into one shape: `sshPort` from itself or the
 * older `port`, `port` equal to it, and the gateway port a remote record needs.
 * Everything else stays as stored.
 */
export function normalizeInstanceRecord(record: InstanceRecord): InstanceRecord {
  const stored = record.connection as unknown as Record<string, unknown>;
  const sshPort = usablePort(stored.sshPort) ?? usablePort(stored.port) ?? DEFAULT_SSH_PORT;
  const gatewayPort =
    usablePort(stored.gatewayPort) ?? (record.installType === 'vps' ? DEFAULT_GATEWAY_PORT : undefined);
  const connection: Record<string, unknown> = { ...stored, sshPort, port: sshPort };
  if (gatewayPort === undefined) {
    delete connection.gatewayPort;
  } else {
    connection.gatewayPort = gatewayPort;
  }
  return { ...record, connection: connection as unknown as InstanceRecord['connection'] };
}
