// The listing header's date and time as a browser or node writes them; a
// module of its own, so that a page can take the time without loading the
// decoder.

// Spaces other than the plain one that date and time formats use (no-break,
// narrow no-break, thin and the like).
const specialSpaces = /[\u00A0\u1680\u2000-\u200A\u202F\u205F\u3000]/g;

/**
 * The header's date and time: now, in the short date and the time with
 * seconds of the given locales (by default the browser's languages,
 * navigator.languages, or else the system's), each special space written as
 * a plain one. The date is read first, then the time, from two readings of
 * the clock, as the program does.
 */
export function localStamp(locales = globalThis.navigator?.languages) {
  const date = new Intl.DateTimeFormat(locales, { dateStyle: 'short' }).format(new Date());
  const time = new Intl.DateTimeFormat(locales, { timeStyle: 'medium' }).format(new Date());
  return { date: date.replace(specialSpaces, ' '), time: time.replace(specialSpaces, ' ') };
}
