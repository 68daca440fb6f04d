import { useEffect, useState } from 'react';

import { version } from '../bridge';

/** Shown until the version query answers, and for good when it fails or answers blank. */
export const VERSION_UNKNOWN = 'N/A';

/** The application's version as the shell shows it: asked once per mount. */
export function useAppVersion(): string {
  const [appVersion, setAppVersion] = useState(VERSION_UNKNOWN);

  useEffect(() => {
    let mounted = true;
    version().then(
      (text) => {
        // An answer that arrives after the shell was unmounted has nowhere to go.
        if (mounted) {
          setAppVersion(text.trim() || VERSION_UNKNOWN);
        }
      },
      () => {
        // The shell stays usable without a version; the placeholder says it is unknown.
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  return appVersion;
}

/** "v1.0.0" for a known version; the placeholder unchanged, since "vN/A" reads as a version. */
export function versionLabel(appVersion: string): string {
  return appVersion === VERSION_UNKNOWN ? appVersion : `v${appVersion}`;
}
