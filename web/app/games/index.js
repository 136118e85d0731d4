// The word-search games: importing this module registers the games page, the
// level library, the running puzzle and the daily challenges with the shell.
import './library.js';
