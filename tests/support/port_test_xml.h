// A small description for the port tests: Width (0x100) and the command Trigger (0x200), both
// big-endian registers of the device port.
#pragma once

inline constexpr char kPortTestXml[] = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="PortCam" VendorName="Tarsel" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1"
    MinorVersion="0" SubMinorVersion="0" ProductGuid="6C8D5B2E-0003-4000-8000-000000000001"
    VersionGuid="6C8D5B2E-0003-4000-8000-000000000002"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>Width</pFeature>
    <pFeature>Trigger</pFeature>
  </Category>
  <Integer Name="Width" NameSpace="Standard">
    <pValue>WidthReg</pValue>
  </Integer>
  <IntReg Name="WidthReg">
    <Address>0x100</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Command Name="Trigger">
    <pValue>TriggerReg</pValue>
    <CommandValue>1</CommandValue>
  </Command>
  <IntReg Name="TriggerReg">
    <Address>0x200</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>)";
