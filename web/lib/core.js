// The pure core of the front end: the workspace record, date keys, the
// reference grammar, the plan lookup and the puzzle engine. Each concern lives
// in its own module under core/; this module is the one the pages import.
export { dateKey, parseDate, shiftDate } from './core/dates.js';
export {
  STORAGE_KEY,
  VERSIONS,
  DEFAULT_PASSAGE,
  MIN_FONT_SIZE,
  MAX_FONT_SIZE,
  highlightPalette,
  defaultData,
  validateData,
} from './core/workspace-record.js';
export { normalize, bookByName, reference, passageKey } from './core/references.js';
export {
  verseKey,
  adjacentChapter,
  comparisonCode,
  verseCopyText,
  verseQuote,
  toggleBookmark,
  collectMatches,
  lowerCaseBook,
  lowersLikeDefault,
  collectLoweredMatches,
} from './core/scripture.js';
export { generateGrid, lineBetween, samePath, PUZZLE_FAILURE } from './core/puzzle.js';
export { unlockedDailyChallenge, collectedDailyWisdom } from './core/daily-challenges.js';
export { planFor } from './core/plan.js';
export {
  planReadings,
  dayComplete,
  daysInYear,
  yearProgress,
  calendarMonth,
  monthDates,
  devotionOpen,
  greeting,
  excerpt,
  latestReflections,
} from './core/daily-study.js';
export {
  DEFAULT_FOLDER,
  ALL_FOLDERS,
  newDraft,
  isBlankDraft,
  noteRecord,
  noteFits,
  storeNote,
  libraryNotes,
  matchingBookmarks,
  addFolder,
} from './core/notes.js';
