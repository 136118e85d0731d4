// The hymns: the hymns page with its filtered list and lyrics panel, copying,
// playing a hymn's recording, and the devotions' suggested hymns. Importing
// this module registers the page, its search form and its actions.
import './hymns-page.js';
