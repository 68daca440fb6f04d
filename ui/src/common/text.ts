/** An id no catalog row labels, as words: "my_custom-bot" gives "My Custom Bot". */
export function humanizeId(id: string): string {
  const trimmed = id.trim();
  if (trimmed === '') {
    return 'N/A';
  }
  return trimmed
    .split(/[-_]+/)
    .filter((piece) => piece !== '')
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join(' ');
}
