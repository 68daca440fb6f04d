// How a setting reads on a card: masked when secret, its key in words.

const MASK = '••••';

function characters(text: string): string[] {
  return Array.from(text.trim());
}

// The ends of a value are shown only while at least as many characters stay
// hidden as are shown: a short secret with its ends visible is nearly read.

/** A secret setting for display: "N/A" when blank, its two end pairs around "••••" when long enough, else "••••". */
export function maskSettingValue(value: string): string {
  const chars = characters(value);
  if (chars.length === 0) {
    return 'N/A';
  }
  if (chars.length < 8) {
    return MASK;
  }
  return `${chars.slice(0, 2).join('')}${MASK}${chars.slice(-2).join('')}`;
}

/** A token for display: "N/A" when blank, its first and last four around "..." when long enough, else "••••". */
export function maskTokenValue(value: string): string {
  const chars = characters(value);
  if (chars.length === 0) {
    return 'N/A';
  }
  if (chars.length < 16) {
    return MASK;
  }
  return `${chars.slice(0, 4).join('')}...${chars.slice(-4).join('')}`;
}

/** A setting key in words: "accounts.main.bot_token" reads "Accounts / Main / Bot Token". */
export function humanizeSettingKey(key: string): string {
  return key
    .split('.')
    .map((part) => {
      const words = part
        .trim()
        .split(/[-_]+/)
        .filter((word) => word !== '')
        .map((word) => word.charAt(0).toUpperCase() + word.slice(1));
      return words.length === 0 ? 'N/A' : words.join(' ');
    })
    .join(' / ');
}
