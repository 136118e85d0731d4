// The daily study: the today page, the Bible in One Year plan, the daily
// devotions, and the date strip and calendar they share. Importing this
// module registers its pages with their hooks, its actions and its routes.
// Other subsystems read the study through these names (the jotter writes a
// reflection on the devotion of the devotion date).
export { devotionFor } from './study-state.js';
import './calendar.js';
import './plan-page.js';
import './devotion-page.js';
import './today-page.js';
