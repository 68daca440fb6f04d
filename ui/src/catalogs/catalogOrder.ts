/**
 * The rows with the preferred ids first, in the preferred list's order, and
 * every other row after them in its catalog order (a stable sort).
 */
export function orderCatalog<Row extends { id: string }>(rows: readonly Row[], preferredIds: readonly string[]): Row[] {
  const rank = (row: Row): number => {
    const position = preferredIds.indexOf(row.id);
    return position === -1 ? preferredIds.length : position;
  };
  return rows
    .map((row, index) => ({ row, index, rank: rank(row) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map(({ row }) => row);
}
