import settings from '../settings.json';

/** The hub page that the "Skills" tab embeds. */
export const SKILL_HUB_PAGE_URL = `${settings.skillHubUrl}/skills?sort=downloads`;

const PROBE_TIMEOUT_MS = 20_000;

/**
 * Whether the hub answers at all. Browsers report a frame that failed to load
 * as a load of their own error page, never as an error event, so the frame
 * alone cannot tell; an opaque request to the same address can: it fails only
 * when nothing answered (no network, no such host, refused, timed out).
 */
export async function probeSkillHub(url: string, signal: AbortSignal): Promise<boolean> {
  try {
    await fetch(url, {
      mode: 'no-cors',
      cache: 'no-store',
      credentials: 'omit',
      signal: AbortSignal.any([signal, AbortSignal.timeout(PROBE_TIMEOUT_MS)]),
    });
    return true;
  } catch {
    return false;
  }
}
