// Book names and Scripture references: the comparable form of a book name, the
// lookup of a catalogue entry by name or abbreviation, the parsing of a typed
// reference such as "1 John 4:7-8 (KJV)", and the chapter key.

/**
 * One book of the catalogue, data/books.json.
 * @typedef {object} BookEntry
 * @property {number} id the book number, 1 to 66
 * @property {string} name the display name, as "1 Samuel"
 * @property {string} abbrev the short form, as "1sam"
 * @property {number} chapters the number of chapters
 */

/**
 * A parsed reference: a chapter, and optionally a verse or a verse range.
 * @typedef {object} ParsedReference
 * @property {number} book
 * @property {number} chapter
 * @property {number | null} verse
 * @property {number | null} endVerse
 */

/** White space as a pattern's `\s` reads it (String.prototype.trim removes the same). */
const isSpace = (character) => /\s/.test(character);
const isDigit = (character) => character >= '0' && character <= '9';
const isLetter = (character) => (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
/** A line break ends the book part: it may stand in the white space after it only. */
const lineBreak = /[\n\r\u2028\u2029]/;

/** The index before the white space that ends at `end`. */
function skipSpaceBack(text, end) {
  let index = end;
  while (index > 0 && isSpace(text[index - 1])) index -= 1;
  return index;
}

/** The start of the run of ASCII digits that ends at `end`, not before `floor`; -1 when the run is empty. */
function digitsBack(text, end, floor = 0) {
  let index = end;
  while (index > floor && isDigit(text[index - 1])) index -= 1;
  return index < end ? index : -1;
}

/**
 * Splits a trimmed reference into its book part, chapter, verse and end verse
 * as the form "book chapter[:verse[-end]] [(TAG)]" reads it, the book part as
 * short as possible (so the first split whose rest fits is taken); null when
 * no split fits. The rest is read backwards from the end of the text, one
 * character at a time, so the work grows with the length of the text alone.
 * @param {string} text trimmed
 * @returns {{ bookPart: string, chapter: string, verse?: string, endVerse?: string } | null}
 */
function splitReference(text) {
  let end = text.length;
  // The translation tag: "(", one or more ASCII letters, ")".
  if (text[end - 1] === ')') {
    let open = end - 1;
    while (open > 0 && isLetter(text[open - 1])) open -= 1;
    if (open === end - 1 || text[open - 1] !== '(') return null;
    end = skipSpaceBack(text, open - 1);
  }
  const last = digitsBack(text, end);
  if (last < 0) return null;
  // The chapter's digits leave at least one character to the book part.
  const chapterBefore = (at) => {
    const start = digitsBack(text, at, 1);
    return start < 0 ? null : { start, chapter: text.slice(start, at) };
  };
  const beforeLast = skipSpaceBack(text, last);
  const mark = text[beforeLast - 1];
  let found = null;
  if (mark === '-' || mark === '\u2013') {
    // chapter ":" verse "-" end verse
    const verseEnd = skipSpaceBack(text, beforeLast - 1);
    const verseStart = digitsBack(text, verseEnd);
    if (verseStart >= 0) {
      const colon = skipSpaceBack(text, verseStart);
      if (text[colon - 1] === ':') {
        const head = chapterBefore(skipSpaceBack(text, colon - 1));
        if (head) {
          found = { ...head, verse: text.slice(verseStart, verseEnd), endVerse: text.slice(last, end) };
        }
      }
    }
  } else if (mark === ':') {
    const head = chapterBefore(skipSpaceBack(text, beforeLast - 1));
    if (head) found = { ...head, verse: text.slice(last, end) };
  }
  // Otherwise the last digits are the chapter itself.
  if (!found) found = chapterBefore(end);
  if (!found) return null;
  const bookPart = text.slice(0, skipSpaceBack(text, found.start));
  if (lineBreak.test(bookPart)) return null;
  return { bookPart, chapter: found.chapter, verse: found.verse, endVerse: found.endVerse };
}

/**
 * The comparable form of a book name: lower case, ASCII letters and digits
 * only, with "psalms" read as "psalm".
 * @param {string} name
 * @returns {string}
 */
export function normalize(name) {
  const plain = String(name).toLowerCase().replace(/[^a-z0-9]/g, '');
  return plain === 'psalms' ? 'psalm' : plain;
}

/**
 * The first book whose name, or else whose abbreviation, has the normal form
 * of `name`; undefined when none has.
 * @param {BookEntry[]} books
 * @param {string} name
 * @returns {BookEntry | undefined}
 */
export function bookByName(books, name) {
  const wanted = normalize(name);
  return books.find((entry) => normalize(entry.name) === wanted)
    ?? books.find((entry) => normalize(entry.abbrev) === wanted);
}

/**
 * Parses a reference text into a book, chapter and optional verses; null when
 * the text is no reference to a chapter of the catalogue. Only the first split
 * that fits the form is looked up; a failed lookup never tries another.
 * @param {BookEntry[]} books
 * @param {string} text
 * @returns {ParsedReference | null}
 */
export function reference(books, text) {
  const parts = splitReference(String(text).trim());
  if (!parts) return null;
  const { bookPart, chapter: chapterText, verse: verseText, endVerse: endText } = parts;
  const entry = bookByName(books, bookPart);
  if (!entry) return null;
  const chapter = Number(chapterText);
  const verse = verseText === undefined ? null : Number(verseText);
  const endVerse = endText === undefined ? null : Number(endText);
  if (chapter < 1 || chapter > entry.chapters) return null;
  if (verse !== null && verse < 1) return null;
  if (endVerse !== null && endVerse < verse) return null;
  return { book: entry.id, chapter, verse, endVerse };
}

/**
 * The chapter key: the book number and the chapter joined by a colon (43:4).
 * @param {number} book
 * @param {number} chapter
 * @returns {string}
 */
export function passageKey(book, chapter) {
  return `${book}:${chapter}`;
}
