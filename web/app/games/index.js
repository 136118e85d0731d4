// The word-search games: importing this module registers the games page, the
// level library, the running puzzle and the daily challenges with the shell.
// `stopPuzzle` is the one way to stop the running puzzle and its clock; the
// account switch reaches it through the view resets it registers.
export { stopPuzzle } from './board.js';
import './library.js';
