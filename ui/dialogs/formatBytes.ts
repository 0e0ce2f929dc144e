const UNITS = ['B', 'KB', 'MB', 'GB'] as const

/** A byte count for people: one decimal and a binary unit ("1.5 KB"); nothing, zero or less is "0 B". */
export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '0 B'
  const power = Math.min(UNITS.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))))
  return `${(bytes / 1024 ** power).toFixed(1)} ${UNITS[power]}`
}
