// The macOS names of modifier keys read wrong on the other systems this app
// is built for; texts that name a key take the name from here.

export interface ModifierKeyNames {
  /** The modifier of ordinary shortcuts (copy, paste): Command on macOS, Ctrl elsewhere. */
  command: string;
  /** The key reported as `metaKey`: Command on macOS, Super on Linux, Windows on Windows. */
  meta: string;
  /** The key reported as `altKey`: Option on macOS, Alt elsewhere. */
  option: string;
}

type PlatformHints = Pick<Navigator, 'platform' | 'userAgent'>;

export function modifierKeyNames(hints: PlatformHints = navigator): ModifierKeyNames {
  const platform = `${hints.platform} ${hints.userAgent}`;
  if (/Mac|iPhone|iPad/.test(platform)) {
    return { command: 'Command', meta: 'Command', option: 'Option' };
  }
  return { command: 'Ctrl', meta: /Win/.test(platform) ? 'Windows' : 'Super', option: 'Alt' };
}
