// The page shell's global, for the type checker (jsconfig.json): index.html
// creates it before any script runs. Its shape is stated in JSDoc, in
// web/js/ui.js (AppNamespace) and beside each module.
declare var App: AppNamespace;
