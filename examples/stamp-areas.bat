@echo off
rem stamp-areas AREA...: renews the stamped list of each area folder, as a
rem nightly task would run it: stamp-areas C:\BBS\FILES\*
rem
rem Each AREA holds its master list FILES.BBS, which areastamp only reads;
rem a wildcard takes every folder it matches. The run writes FILES.NEW, and
rem only a run that ended with status 0 replaces FILES.STM, the stamped
rem list that the board shows. The warnings, and the message of a run that
rem failed, are in the area's areastamp.log, which each run starts anew.
rem Silent when every area was done; otherwise one line for each area that
rem was not, and errorlevel 1. Runs the areastamp.exe beside this file,
rem else the one on the PATH, whatever the folder it was started from.
rem A name that this cmd could not pass whole is no folder here: it is
rem named, and that area skipped.
setlocal EnableExtensions DisableDelayedExpansion
set "prog=%~dp0areastamp.exe"
if not exist "%prog%" set "prog=areastamp"
set failed=0
rem The name reaches :stamp in a variable, not as an argument, which call
rem would expand again (a %% lost, a ^ doubled); the block is safe, as a
rem name in %%a is never parsed as part of it.
for /d %%a in (%*) do (
  set "area=%%~a"
  call :stamp
)
exit /b %failed%

rem No parenthesised blocks below, where a folder name with ( ) or & in
rem it would end them, and no ||, which some cmd take wrongly.
:stamp
rem C:\BBS\FILES\UTILS\ is the area C:\BBS\FILES\UTILS.
if "%area:~-1%"=="\" set "area=%area:~0,-1%"
if not exist "%area%\" goto nofolder
set "log=%area%\areastamp.log"
copy /y nul "%log%" >nul 2>nul
if errorlevel 1 goto nolog
"%prog%" "%area%\FILES.BBS" "%area%" "%area%\FILES.NEW" 2>"%log%"
if not errorlevel 1 goto replace
rem The message that ended the run has no line end.
echo.>>"%log%"
>&2 echo areastamp failed in "%area%", see "%log%"
set failed=1
exit /b
:replace
move /y "%area%\FILES.NEW" "%area%\FILES.STM" >nul
if errorlevel 1 set failed=1
exit /b
:nofolder
>&2 echo stamp-areas: no folder "%area%", not stamped
set failed=1
exit /b
:nolog
>&2 echo stamp-areas: cannot write "%log%", "%area%" not stamped
set failed=1
exit /b
