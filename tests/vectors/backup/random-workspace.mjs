// Seeded random workspace records for the property tests and the benchmark:
// reflections (some on one verse), bookmarks, highlights, progress, devotions,
// wins, hints and folders, with non-ASCII, astral and unpaired-surrogate text
// in the places a record allows it. Every record passes validateData.
import { validateData, highlightPalette } from '../../../web/lib/core.js';
import { seededRandom } from '../../js/seeded-random.js';

const colours = Object.keys(highlightPalette);
const textPieces = ['Grace', ' ', 'lux', 'é', 'ß', '€', 'שלום', '中文', '😀', '𝄞', '\n', '"', '\\', '\u2028', '\u0000'];
const idPieces = ['a', 'B', '7', '-', ' ', '/', ':', '%', 'é', '中', '😀'];

/**
 * @param {number} seed
 * @param {{ notes?: number, bookmarks?: number, highlights?: number, days?: number,
 *   devotions?: number, wins?: number, hints?: number, folders?: number,
 *   stay?: boolean }} [sizes] `stay`: also add the items that never travel
 *   (empty progress days, win counts of 0)
 */
export function randomWorkspace(seed, sizes = {}) {
  const random = seededRandom(seed);
  const int = (low, high) => low + Math.floor(random() * (high - low + 1));
  const pick = (list) => list[Math.floor(random() * list.length)];
  const chance = (p) => random() < p;
  const text = (pieces, max) => Array.from({ length: int(0, max) }, () => pick(pieces)).join('');
  const prose = (max) => {
    let result = text(textPieces, max);
    if (chance(0.05)) result += pick(['\uD800', '\uDFFF']); // a cut surrogate pair, as a careless paste leaves it
    return result;
  };
  const count = (name, low, high) => sizes[name] ?? int(low, high);
  const verseKey = () => `${int(1, 66)}:${int(1, 150)}:${int(1, 176)}`;
  const date = (year = int(2020, 2027)) =>
    `${year}-${String(int(1, 12)).padStart(2, '0')}-${String(int(1, 28)).padStart(2, '0')}`;
  const time = () => new Date(Date.UTC(int(2000, 2030), int(0, 11), int(1, 28), int(0, 23), int(0, 59), int(0, 59), int(0, 999))).toISOString();
  const uniqueOf = (make, size) => {
    const found = new Set();
    for (let tries = 0; found.size < size && tries < size * 20; tries += 1) found.add(make());
    return [...found];
  };

  const folders = ['Personal', ...uniqueOf(() => `${text(idPieces, 6)}f`, count('folders', 0, 4))];
  const notes = uniqueOf(() => (chance(0.25) ? `verse:${verseKey()}` : `${text(idPieces, 8)}${int(0, 1e6)}`), count('notes', 0, 8)).map((id) => {
    const verse = id.startsWith('verse:') ? id.slice(6).split(':').map(Number) : null;
    const passage = verse ? { book: verse[0], chapter: verse[1] } : chance(0.5) ? { book: int(1, 66), chapter: int(1, 150) } : null;
    return {
      id,
      title: verse ? `${prose(4)}t` : prose(4),
      body: prose(12),
      folder: verse ? `${pick(folders)}` : chance(0.1) ? '' : pick(folders),
      updatedAt: time(),
      passage,
      context: chance(0.5) ? prose(3) : '',
    };
  });
  const bookmarks = uniqueOf(verseKey, count('bookmarks', 0, 6)).map((key) => {
    const [book, chapter, verse] = key.split(':').map(Number);
    return { id: key, book, chapter, verse, text: chance(0.3) ? '' : prose(6) };
  });
  const highlights = Object.fromEntries(uniqueOf(verseKey, count('highlights', 0, 6)).map((key) => [key, pick(colours)]));
  const progress = {};
  for (const day of uniqueOf(() => date(), count('days', 0, 5))) {
    const chapters = uniqueOf(() => `${int(1, 66)}:${int(1, 150)}`, int(sizes.stay ? 0 : 1, 4));
    const complete = chapters.length === 0 && !sizes.stay ? true : chance(0.5);
    progress[day] = { chapters, complete };
  }
  const devotionRead = uniqueOf(() => date(), count('devotions', 0, 5));
  const gameWins = Object.fromEntries(
    uniqueOf(() => pick(['GEN_EASY_', 'PSALMS_', 'daily-', 'ü😀']) + int(1, 500), count('wins', 0, 5)).map((id) => [
      id,
      sizes.stay && chance(0.2) ? 0 : int(1, 100000000),
    ]),
  );
  const hints = Object.fromEntries(uniqueOf(() => date(), count('hints', 0, 3)).map((key) => [key, int(0, 9)]));
  return validateData({
    schema: 1,
    notes,
    bookmarks,
    highlights,
    progress,
    devotionRead,
    gameWins,
    hints,
    folders,
    settings: { version: pick(['kjv', 'asv', 'web', 'ylt']), fontSize: int(17, 30), theme: pick(['light', 'dark']), showJotter: chance(0.5) },
    lastPassage: { book: int(1, 66), chapter: int(1, 20) },
  });
}

/** A record with only the items that travel in a backup: no empty days, no win counts of 0. */
export function travelling(model) {
  const copy = structuredClone(model);
  copy.progress = Object.fromEntries(
    Object.entries(copy.progress).filter(([, day]) => day.complete || day.chapters.length > 0),
  );
  copy.gameWins = Object.fromEntries(Object.entries(copy.gameWins).filter(([, wins]) => wins > 0));
  return copy;
}
