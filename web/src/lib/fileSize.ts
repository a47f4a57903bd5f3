const sizeUnits = ["KB", "MB", "GB", "TB"] as const;

/** A size in decimal units from KB up to TB. */
export function formatFileSize(bytes: number): string {
  let value = Math.max(0, bytes) / 1000;
  let unit = 0;
  while (value >= 1000 && unit < sizeUnits.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(decimals)} ${sizeUnits[unit]}`;
}
