// The page's entry module: the preferences store is created (and the stored
// theme and accent applied) as soon as this module is evaluated, before the
// application root mounts once on #root.
import React from 'react';
import { createRoot } from 'react-dom/client';
import './styles.css';
import { loadHostWindowTheme } from './settings/hostWindowTheme';
import { setHostWindowThemeLoader, WorkbenchSettingsStore } from './settings/settingsStore';
import { WorkbenchApp } from './shell/WorkbenchApp';
import { warmUpAnswers } from './chat/warmUp';

setHostWindowThemeLoader(loadHostWindowTheme);
WorkbenchSettingsStore.getInstance();

createRoot(document.getElementById('root')!).render(
  <React.StrictMode>
    <WorkbenchApp />
  </React.StrictMode>,
);

warmUpAnswers();
